/*
 * Checks the file log: line layout, length limit, rotation and use from several threads. LogTest
 * gives its tests a temporary folder, fixed clock and id hooks, and an empty log file before each
 * test; they log and then compare the file's bytes. The logger's settings are shared by the whole
 * process, so a test that changes them must put them back. The LogFile test comes first because it
 * checks the file name chosen by the set-up, which the fixture later replaces.
 */
#include "clientapi/codec/LogPort.h"
#include "clientapi/codec/LogSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A missing file reads as an empty string, so comparisons fail cleanly instead of needing a
// separate check.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    // The temporary stream closes at the end of this statement, so the data is on file when the
    // function returns.
    std::ofstream(path, std::ios::binary) << data;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, which keeps it apart from an empty one.
long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Single-digit fields and 45 milliseconds make the zero padding visible: 03-07 09:05:02.045.
void FixedClock(LogPortClock* c)
{
    *c = LogPortClock{3, 7, 9, 5, 2, 45};
}
long FixedPid()
{
    return 4321;
}
// Seven digits, more than the log line keeps; TagPaddingAndProcessTextCut expects 12345.
long LongPid()
{
    return 1234567;
}
long FixedTid()
{
    return 98765;
}

class LogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/qivolog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = new std::string(tmpl);
        name_ = new std::string(*dir_ + "/" QIVO_LOG_FILE_NAME);
    }
    static void TearDownTestSuite()
    {
        // Ends the file output before its folder is deleted.
        elog_file_deinit();
        std::string cmd = "rm -rf '" + *dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void SetUp() override
    {
        // Comes before Redirect so that the set-up has already run when the test's file name is
        // put in place, even if a test runs alone.
        CLogSetup::Instance();
        // Static, so the pointer handed over stays valid until TearDown resets the hooks.
        static const LogPortHooks hooks = {FixedClock, FixedPid, FixedTid};
        LogPortSetHooks(&hooks);
        Redirect();
    }
    void TearDown() override { LogPortSetHooks(nullptr); }

    // Points the file output at a fresh file in the test folder.
    void Redirect()
    {
        remove(name_->c_str());
        // Suffixes 0 to 4 are the five old files that rotation keeps.
        for (int n = 0; n <= 4; ++n)
            remove((*name_ + "." + std::to_string(n)).c_str());
        ElogFileCfg cfg = {name_->c_str(), QIVO_LOG_MAX_SIZE, QIVO_LOG_MAX_ROTATE};
        elog_file_config(&cfg);
    }
    std::string Log() { return ReadFile(*name_); }

    static std::string* dir_;
    static std::string* name_;
};

std::string* LogTest::dir_ = nullptr;
std::string* LogTest::name_ = nullptr;

TEST(LogFile, LandsBesideTheHostProgram)
{
    EXPECT_STREQ(elog_port_get_time(), "");
    CLogSetup::Instance().SetOutputEnabled(true);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink adds no terminator, so the string is built from the returned length.
    std::string folder(exe, static_cast<size_t>(n));
    folder = folder.substr(0, folder.find_last_of('/'));
    std::string expected = folder + "/QivoPexa-log.txt";
    ASSERT_NE(elog_file_get_cfg()->name, nullptr);
    EXPECT_EQ(std::string(elog_file_get_cfg()->name), expected);
    // 0xC800000 is 200 * 1024 * 1024 bytes.
    EXPECT_EQ(elog_file_get_cfg()->max_size, 0xC800000u);
    EXPECT_EQ(elog_file_get_cfg()->max_rotate, 5);
    QIVO_LOGI("QivoClientProc", "CQivoClientProc::Test", "marker %d\n", 7741);
    EXPECT_NE(ReadFile(expected).find("(QivoClientProc:"), std::string::npos);
    EXPECT_NE(ReadFile(expected).find("marker 7741\n"), std::string::npos);
    // This log lies beside the test program, outside the temporary folder, so the suite's cleanup
    // would miss it.
    remove(expected.c_str());
    EXPECT_STREQ(elog_port_get_time(), "");
}

TEST_F(LogTest, LineLayoutPerLevel)
{
    // NO_TAG is padded to eight characters, followed by one space. Only level 0 adds the function
    // name after the file name. The message's own newline stays ahead of the colour reset, and the
    // line then ends with a second newline.
    const std::string head = "NO_TAG   [03-07 09:05:02.045 pid:4321 tid:98765] (HPTCPPullAgent";
    struct Row {
        uint8_t level;
        std::string expected;
    } rows[] = {
        {0, "\033[35;22mA/" + head + " HPTCPPullAgent::Connect:889)failed\n\033[0m\n"},
        {1, "\033[31;22mERROR/" + head + ":889)failed\n\033[0m\n"},
        {2, "\033[33;22mWARN/" + head + ":889)failed\n\033[0m\n"},
        {3, "\033[36;22mINFO/" + head + ":889)failed\n\033[0m\n"},
        {4, "\033[32;22mDEBUG/" + head + ":889)failed\n\033[0m\n"},
        {5, "\033[34;22mV/" + head + ":889)failed\n\033[0m\n"},
    };
    std::string all;
    for (const Row& r : rows) {
        elog_output(r.level, "NO_TAG", "HPTCPPullAgent", "HPTCPPullAgent::Connect", 889, "%s\n", "failed");
        all += r.expected;
    }
    EXPECT_EQ(Log(), all);
    CLogSetup::Instance().SetOutputEnabled(false);
    elog_output(ELOG_LVL_ERROR, "NO_TAG", "F", "f", 1, "silent\n");
    // Switched on again because the flag is process-wide and later tests need output.
    CLogSetup::Instance().SetOutputEnabled(true);
    EXPECT_EQ(Log(), all);
}

TEST_F(LogTest, TagPaddingAndProcessTextCut)
{
    static const LogPortHooks hooks = {FixedClock, LongPid, FixedTid};
    LogPortSetHooks(&hooks);
    // Nine characters are printed whole, not cut to eight; padding only fills up shorter tags.
    elog_output(ELOG_LVL_INFO, "LONGTAG_9", "QivoSocketXML", "X::y", 12, "m");
    elog_output(ELOG_LVL_INFO, "EIGHT_CH", "QivoSocketXML", "X::y", 12, "m");
    EXPECT_EQ(Log(),
              "\033[36;22mINFO/LONGTAG_9 [03-07 09:05:02.045 pid:12345 tid:98765] (QivoSocketXML:12)m\033[0m\n"
              "\033[36;22mINFO/EIGHT_CH [03-07 09:05:02.045 pid:12345 tid:98765] (QivoSocketXML:12)m\033[0m\n");
}

TEST_F(LogTest, LongMessageIsCutTo4096Bytes)
{
    std::string big(6000, 'x');
    QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::Build", "%s\n", big.c_str());
    std::string line = Log();
    ASSERT_EQ(line.size(), 4096u);
    // The reset code and newline take 5 bytes, so the message may run up to byte 4090. The cut
    // removes the message's own newline but keeps this ending.
    EXPECT_EQ(line.substr(4091), "\033[0m\n");
    EXPECT_EQ(line[4090], 'x');
    // A line that just fits is not cut.
    Redirect();
    elog_output(ELOG_LVL_INFO, "NO_TAG", "F", "f", 1, "%s", "");
    // Logging an empty message measures the header: whatever is left after the 5-byte ending.
    size_t header = Log().size() - 5;
    Redirect();
    std::string exact(4096 - 5 - header, 'y');
    elog_output(ELOG_LVL_INFO, "NO_TAG", "F", "f", 1, "%s", exact.c_str());
    EXPECT_EQ(Log().size(), 4096u);
    EXPECT_EQ(Log().substr(4090, 1), "y");
}

TEST_F(LogTest, RotatesPastTheLimit)
{
    // At the limit exactly: no rotation.
    ASSERT_EQ(truncate(name_->c_str(), QIVO_LOG_MAX_SIZE), 0);
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::Check", "first\n");
    long long afterFirst = FileSize(*name_);
    // The size is compared before writing and only a larger file rotates, so this line may take
    // the file past the limit.
    EXPECT_GT(afterFirst, QIVO_LOG_MAX_SIZE);
    EXPECT_FALSE(FileExists(*name_ + ".0"));

    for (int n = 0; n <= 4; ++n)
        WriteFile(*name_ + "." + std::to_string(n), "old" + std::to_string(n));
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::Check", "second\n");
    EXPECT_EQ(FileSize(*name_ + ".0"), afterFirst);
    // Each old file moves up one number: .0 becomes .1, and so on to .4. The former .4 is dropped,
    // as no .5 may appear.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(ReadFile(*name_ + "." + std::to_string(n)), "old" + std::to_string(n - 1));
    EXPECT_FALSE(FileExists(*name_ + ".5"));
    std::string fresh = Log();
    EXPECT_EQ(fresh.rfind("\033[36;22mINFO/NO_TAG   [", 0), 0u);
    EXPECT_EQ(fresh.substr(fresh.size() - 12), "second\n\033[0m\n");
    // A line holds two escape codes, colour and reset, so two means exactly one line.
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\033'), 2);
}

TEST_F(LogTest, FailedRotationDropsTheLine)
{
    ASSERT_EQ(truncate(name_->c_str(), QIVO_LOG_MAX_SIZE + 1), 0);
    // Non-empty folders in the way of the rotated names cannot be removed or replaced.
    for (int n = 0; n <= 4; ++n) {
        std::string blocker = *name_ + "." + std::to_string(n);
        ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
        WriteFile(blocker + "/keep", "x");
    }
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::Check", "dropped\n");
    // The line is given up instead of growing a file that is already over the limit.
    EXPECT_EQ(FileSize(*name_), QIVO_LOG_MAX_SIZE + 1);
    // The pattern stands outside the quotes so that the shell expands it.
    std::string cmd = "rm -rf '" + *name_ + "'.[0-4]";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The next line rotates and lands in a fresh file.
    QIVO_LOGI("QivoServerIPPool", "QivoServerIPPool::Check", "kept\n");
    EXPECT_EQ(FileSize(*name_ + ".0"), QIVO_LOG_MAX_SIZE + 1);
    EXPECT_NE(Log().find("kept\n"), std::string::npos);
    EXPECT_EQ(Log().find("dropped"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesDoNotInterleave)
{
    auto work = [](int id) {
        for (int i = 0; i < 200; ++i)
            QIVO_LOGI("QivoAdvanceSignClient", "QivoAdvanceSignClient::Run", "thread %d line %d\n", id, i);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, t);
    for (auto& t : threads)
        t.join();
    std::istringstream in(Log());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        // Messages end in a newline, so the reset code lands on a line of its own and is not
        // counted.
        if (line == "\033[0m")
            continue;
        ++lines;
        // Text mixed in from another thread would break a line's start or the total of 4 * 200 =
        // 800.
        EXPECT_EQ(line.rfind("\033[36;22mINFO/NO_TAG   [", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 800);
}

}  // namespace
