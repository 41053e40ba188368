// A file of a few hundred MiB streams through the block transfer in memory bounded by the block size.
// The transfer runs in a fresh copy of this program (so its peak resident size is its own), against a
// sink server that discards what it receives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/tests/svcclients/svc_fixture.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"

// POSIX leaves this declaration to the program. The parent test copies the environment from here
// and adds the three SVC_MEMORY variables that tell the child which files to use.
extern char** environ;

namespace {

// 268435456 bytes, exactly 256 blocks of 1 MiB, so the last block is a full one.
const long long kFileSize = 256LL << 20;
const int kBlockSize = 1 << 20;
// In kB, the unit of VmHWM. Holding the whole file would add 262144 kB, far above this limit of
// 49152.
const long kGrowthLimitKb = 48 * 1024;

// Answers every business-type request with "<marker>:<body length>" and keeps nothing.
class SinkServer {
public:
    // The address leaves the port at zero, so the kernel picks a free one and getsockname() reads
    // it back. The accept thread starts only after every step has succeeded.
    bool Start()
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
        return true;
    }
    // The order matters: once the accept thread has been joined, no worker can be added while the
    // list is being joined. The listening socket is closed last because the accept loop polls it
    // until then.
    ~SinkServer()
    {
        stop_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        std::lock_guard<std::mutex> guard(mu_);
        for (std::thread& t : workers_)
            t.join();
        close(listen_);
    }
    unsigned short Port() const { return port_; }

private:
    void AcceptLoop()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 50 ms timeout is what lets the loop notice stop_ when no client connects.
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> guard(mu_);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Handles one connection for its whole life, request after request, and closes the descriptor
    // on each way out. Headers are collected up to the blank line, the body is only counted, and
    // then a short answer is sent.
    void Serve(int fd)
    {
        std::string head;
        // The sink runs inside the measured process, so body data goes through this one fixed
        // buffer, and each read overwrites the last. Collecting bodies here would count as growth
        // of the client.
        char chunk[65536];
        while (!stop_) {
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) == 0)
                    continue;
                const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    break;
                head.append(chunk, static_cast<size_t>(n));
                continue;
            }
            const std::string headers = head.substr(0, end);
            long long body = Number(headers, "Content-Length: ");
            const std::string marker = Text(headers, "messagebodytype: ");
            // Part of the body may arrive with the headers. If 300 bytes are in and the blank line
            // starts at 196, 300 - 196 - 4 = 100 body bytes are already here.
            long long have = static_cast<long long>(head.size() - end - 4);
            // Must be emptied, or the next round would find the old blank line and answer the same
            // request again.
            head.clear();
            if (have > body) {
                have = body;   // no pipelining from the client
            }
            while (have < body) {
                // The read is capped at what is left of the body, so it cannot swallow the start
                // of the next request.
                const ssize_t n = recv(fd, chunk, sizeof(chunk) < static_cast<size_t>(body - have)
                                                      ? sizeof(chunk)
                                                      : static_cast<size_t>(body - have), 0);
                if (n <= 0) {
                    close(fd);
                    return;
                }
                have += n;
            }
            const std::string answer = marker + ":" + std::to_string(body);
            const std::string reply = "HTTP/1.1 200 OK\r\nerrorcode: 0\r\nerrormsg: \r\nConnection: Keep-Alive\r\n"
                                      "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the process.
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                break;
        }
        close(fd);
    }
    static std::string Text(const std::string& headers, const std::string& key)
    {
        const size_t at = headers.find(key);
        if (at == std::string::npos)
            return std::string();
        const size_t end = headers.find("\r\n", at);
        // The last header line has no line break left, so end is npos there; substr() then cuts
        // the oversized count to the end of the text.
        return headers.substr(at + key.size(), end - at - key.size());
    }
    static long long Number(const std::string& headers, const std::string& key)
    {
        const std::string text = Text(headers, key);
        return text.empty() ? 0 : std::atoll(text.c_str());
    }

    int listen_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

// Reads the peak resident size that Linux keeps for the process, in kB. It gives -1 if the line is
// absent, which the parent's check for a positive value catches.
long PeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

int Transfer(unsigned short port, const std::string& in, const std::string& out)
{
    ConfigInfo record;
    record.m_strServerIP = "127.0.0.1";
    record.m_strServerPort = std::to_string(port);
    record.m_iTimeOut = 30;
    record.m_iGFlag = 1;
    record.m_iBlockPosition = 1;
    record.m_strFileSystemCharset = "default";
    record.m_iBlockSize = kBlockSize;
    QivoAdvanceSignClient client;
    return client.generalSignFromFile("cert", 0, 0, in.c_str(), 54, nullptr, nullptr, &record, out.c_str(), nullptr,
                                      nullptr);
}

// Runs only in the copy started by the test below.
TEST(SvcMemoryChild, DISABLED_StreamLargeFile)
{
    const char* in = getenv("SVC_MEMORY_FILE");
    const char* out = getenv("SVC_MEMORY_OUT");
    const char* report = getenv("SVC_MEMORY_REPORT");
    ASSERT_TRUE(in && out && report);
    SinkServer sink;
    ASSERT_TRUE(sink.Start());
    // Warm-up on a small file, so one-time set-up is not counted.
    const std::string small = std::string(out) + ".warm";
    // One and a half blocks, so the warm-up already takes the multi-block path.
    svc_test::WriteFile(small + ".in", std::string(3 * kBlockSize / 2, 'w'));
    ASSERT_EQ(Transfer(sink.Port(), small + ".in", small), 0);
    std::ofstream("/proc/self/clear_refs") << "5";   // restart the peak at the current size where allowed
    const long before = PeakKb();
    const int code = Transfer(sink.Port(), in, out);
    const long after = PeakKb();
    // The result code is passed on rather than asserted here; the parent reads the three values in
    // this order.
    std::ofstream(report) << code << " " << before << " " << after << "\n";
}

TEST(SvcMemory, LargeFileStreamsInMemoryBoundedByTheBlockSize)
{
    transport_test::TempDir dir;
    const std::string in = dir.Path() + "/large.bin";
    const std::string out = dir.Path() + "/large.out";
    const std::string report = dir.Path() + "/report.txt";
    {
        const int fd = open(in.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kFileSize), 0);   // sparse: reads as zeros
        close(fd);
    }
    std::vector<std::string> env;
    // The old ASAN_OPTIONS entry is left out because a merged one is added below, so the child
    // sees the name just once.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(*e);
    const char* asan = getenv("ASAN_OPTIONS");
    // AddressSanitizer holds freed memory back in a quarantine, which would show up as growth with
    // every block.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    env.push_back("SVC_MEMORY_FILE=" + in);
    env.push_back("SVC_MEMORY_OUT=" + out);
    env.push_back("SVC_MEMORY_REPORT=" + report);
    // Filled only after env is complete, since adding another string could move the ones these
    // pointers refer to.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    // Limits the child to the one test. Without the filter it would run this test as well and
    // start yet another copy.
    std::string filter = "--gtest_filter=SvcMemoryChild.DISABLED_StreamLargeFile";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A failed assertion in the child makes its exit status nonzero and so ends up here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // If the report cannot be opened, the values stay at -1 and the checks below fail.
    int code = -1;
    long before = -1, after = -1;
    std::ifstream(report) >> code >> before >> after;
    EXPECT_EQ(code, 0);
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, kGrowthLimitKb) << "peak grew from " << before << " kB to " << after << " kB";

    // 256 blocks were written as they came: header, then prefix and answer per block.
    const std::string result = svc_test::ReadFile(out);
    // '*', then 1048576 as the block size and 00000256 as the block count.
    EXPECT_EQ(result.substr(0, 16), "*104857600000256");
    EXPECT_NE(result.find("first:"), std::string::npos);
    EXPECT_EQ(result.substr(result.size() - 12), "last:1048576");
    unlink((out + ".warm").c_str());
    unlink((out + ".warm.in").c_str());
    unlink(in.c_str());
}

}  // namespace
