// The host's own SQL, its records and its exit meet a fork, a queue for the connection or a hold of
// another process: no transaction or lock crosses a fork, no other thread's statement runs inside a
// text set aside for it, the busy bound counts from the call's start, records outlive a hold longer
// than the bound, and the records of the exit reach the database once or are named.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

struct HostRun {
  std::string folder, database, output;
};

// asanOptions: more options of the sanitizer's build, each after a colon.
HostRun RunHost(const std::string& mode, const std::string& asanOptions = "") {
  HostRun run;
  run.folder = TempFolder();
  run.database = run.folder + "/cert.db";
  EXPECT_TRUE(MakeDatabase(run.database, "INSERT INTO t_client_info VALUES ('client-9', 0);"));
  EXPECT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_FORK_HOST_PATH) + "' '" + run.folder + "/host'"), 0);
  RunShell("cd '" + run.folder + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" + asanOptions +
               "\" timeout -s KILL 250 ./host cert.db " + mode + " 1; echo status=$?",
           &run.output);
  return run;
}

// The number after "name=" in the output; -1 when it is not there.
long long Field(const std::string& output, const std::string& name) {
  const size_t at = output.find(name + "=");
  return at == std::string::npos ? -1 : std::stoll(output.substr(at + name.size() + 1));
}

std::string Count(const HostRun& run, const std::string& table, const std::string& column, const std::string& value) {
  const std::vector<std::string> rows =
      Query(run.database, "SELECT count(*) FROM " + table + " WHERE " + column + " = '" + value + "';");
  return rows.empty() ? "none" : rows[0];
}

// A text that waits at its COMMIT gives way to the fork: rolled back and run again whole after it. The
// threads that wait meanwhile run their own statements, durable when they return; the child writes
// its own row and lines as soon as the hold is over.
TEST(DatabaseFork, ATextWaitingAtCommitRunsAgainWholeAfterTheFork) {
  const HostRun run = RunHost("committext");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_LT(Field(run.output, "fork_ms"), 1000) << run.output;
  for (const char* caller : {"text", "thread_b", "thread_c"}) {
    const std::string name = caller;
    EXPECT_EQ(Field(run.output, name + "_code"), 0) << name << "\n" << run.output;
    // Nothing commits while the other process reads: a return before the hold ended wrote nothing durable.
    EXPECT_EQ(Field(run.output, name + "_early"), 0) << name << "\n" << run.output;
    EXPECT_EQ(Field(run.output, name + "_rows"), 1) << name << "\n" << run.output;
  }
  EXPECT_EQ(Field(run.output, "child_failed"), 0) << run.output;
  const long long landed = Field(run.output, "child_landed_ms"), holdEnd = Field(run.output, "hold_end_ms");
  ASSERT_GT(landed, 0) << run.output;
  EXPECT_LT(landed - holdEnd, 15000) << run.output;
  for (const char* value : {"#text 1", "#text 2", "#thread b", "#thread c", "#child row"})
    EXPECT_EQ(Count(run, "t_client_info", "client_info_id", value), "1") << value << "\n" << run.output;
  for (int i = 0; i < 5; ++i) {
    const std::string line = "#child 0 line " + std::to_string(i);
    EXPECT_EQ(Count(run, "certlog", "logcontent", line), "1") << line << "\n" << run.output;
  }
  RunShell("rm -rf '" + run.folder + "'");
}

// Another process holds the database exclusively for 100 s while the host forks every 10 s: the
// statement fails about a minute after its start.
TEST(DatabaseForkBusyBound, AStatementFailsAMinuteAfterItsFirstWaitWhateverTheForks) {
  const HostRun run = RunHost("busybound");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_EQ(Field(run.output, "bound_code") & 0xff, 5) << run.output;
  EXPECT_GE(Field(run.output, "bound_ms"), 59000) << run.output;
  EXPECT_LT(Field(run.output, "bound_ms"), 75000) << run.output;
  EXPECT_GE(Field(run.output, "forks"), 5) << run.output;
  EXPECT_EQ(Count(run, "t_client_info", "client_info_id", "#bound"), "0") << run.output;
  RunShell("rm -rf '" + run.folder + "'");
}

// A host and its fork child log and exit at once while another process holds the database for 20 s:
// their exits wait for the hold, and every line is in the database once.
TEST(DatabaseForkExit, LinesLoggedJustBeforeExitReachTheHeldDatabaseOnce) {
  const HostRun run = RunHost("exitheld");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  for (const char* who : {"parent", "child"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string line = "#" + std::string(who) + " exit line " + std::to_string(i);
      EXPECT_EQ(Count(run, "certlog", "logcontent", line), "1") << line << "\n" << run.output;
    }
  }
  RunShell("rm -rf '" + run.folder + "'");
}

// Another process holds the database for 90 s, longer than a busy bound: the five records logged at its
// start are kept and land once it is over.
TEST(DatabaseForkRecordsHeld, RecordsLoggedDuringAHoldLongerThanTheBoundLand) {
  const HostRun run = RunHost("recordsheld");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_EQ(Field(run.output, "records_landed"), 5) << run.output;
  RunShell("rm -rf '" + run.folder + "'");
}

// Three threads each make one write, queued for the connection, while another process holds the
// database: each fails about a minute after its own start, its wait for the connection included.
TEST(DatabaseForkQueuedBound, EachQueuedWriteFailsAMinuteAfterItsStart) {
  const HostRun run = RunHost("queuedbound");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "queued" + std::to_string(i);
    EXPECT_EQ(Field(run.output, name + "_code") & 0xff, 5) << name << "\n" << run.output;
    EXPECT_GE(Field(run.output, name + "_ms"), 59000) << name << "\n" << run.output;
    EXPECT_LT(Field(run.output, name + "_ms"), 75000) << name << "\n" << run.output;
    EXPECT_EQ(Count(run, "t_client_info", "client_info_id", "#" + name.substr(0, 6) + " " + std::to_string(i)), "0")
        << run.output;
  }
  RunShell("rm -rf '" + run.folder + "'");
}

// Three threads log every 2 ms while the host exits and another process holds the database for 20 s:
// every call that returned has its record in the database once, or is named on standard error.
TEST(DatabaseForkExit, EveryRecordLoggedDuringTheExitLandsOnceOrIsNamed) {
  const HostRun run = RunHost("exitlogging");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  std::ifstream progressFile(run.folder + "/progress.bin", std::ios::binary);
  long long progress[3] = {-1, -1, -1};
  ASSERT_TRUE(progressFile.read(reinterpret_cast<char*>(progress), sizeof(progress)));
  std::ifstream errorsFile(run.folder + "/stderr.txt", std::ios::binary);
  const std::string errors((std::istreambuf_iterator<char>(errorsFile)), std::istreambuf_iterator<char>());
  std::map<std::string, int> landed;
  for (const std::string& row : Query(run.database, "SELECT logcontent FROM certlog WHERE logcontent LIKE '#t%';"))
    ++landed[row];
  long long missing = 0, twice = 0, named = 0;
  for (int t = 0; t < 3; ++t) {
    EXPECT_GT(progress[t], 100) << t;
    for (long long n = 0; n <= progress[t]; ++n) {
      const std::string record = "#t" + std::to_string(t) + " " + std::to_string(n) + ".";
      const auto found = landed.find(record);
      const int count = found == landed.end() ? 0 : found->second;
      if (count > 1) ++twice;
      if (count == 1) continue;
      if (errors.find("[" + record + "]") != std::string::npos)
        ++named;
      else if (count == 0)
        ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "named " << named << "\n" << run.output;
  EXPECT_EQ(twice, 0) << run.output;
  RunShell("rm -rf '" + run.folder + "'");
}

// A transaction the host opens in one call and ends in a later one holds across a fork: the fork does
// not wait for it, the child does not go on with it, and the parent commits both its rows.
TEST(DatabaseFork, AHostTransactionSplitOverCallsGoesOnInTheParentAcrossAFork) {
  const HostRun run = RunHost("hosttext");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_LT(Field(run.output, "fork_ms"), 1000) << run.output;
  for (const char* code : {"begin_code", "first_code", "second_code", "commit_code"})
    EXPECT_EQ(Field(run.output, code), 0) << code << "\n" << run.output;
  EXPECT_EQ(Field(run.output, "seen_before"), 0) << run.output;
  EXPECT_EQ(Field(run.output, "child_failed"), 0) << run.output;
  for (const char* value : {"#host 1", "#host 2", "#host child"})
    EXPECT_EQ(Count(run, "t_client_info", "client_info_id", value), "1") << value << "\n" << run.output;
  RunShell("rm -rf '" + run.folder + "'");
}

// Another process holds the database for 60 s while four threads log as fast as they can: the process
// grows by no more than the queues' bound (64 MiB, the writer's batch included) and a few MiB, what the
// bound refuses is counted in one summary line an interval, never a line a record, and each record
// logged is in the database once or counted.
TEST(DatabaseForkHeldFlood, MemoryStaysWithinTheQueuesBoundAndTheOverflowIsSummarised) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's red zones; its build logs too slowly to fill the bound in the hold.
  const long long kSlackMiB = 64;
  const bool fillsTheBound = false;
#else
  const long long kSlackMiB = 12;
  const bool fillsTheBound = true;
#endif
  // Freed memory is given back at once rather than kept in the sanitizer's quarantine.
  const HostRun run = RunHost("heldflood", ":quarantine_size_mb=0");
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_LT(Field(run.output, "peak_kb") - Field(run.output, "base_kb"), (64 + kSlackMiB) * 1024) << run.output;
  if (fillsTheBound) EXPECT_GT(Field(run.output, "refused"), 0) << run.output;
  EXPECT_EQ(Field(run.output, "named"), 0) << run.output;
  if (Field(run.output, "refused") > 0) EXPECT_GE(Field(run.output, "summaries"), 1) << run.output;
  EXPECT_LE(Field(run.output, "summaries"), 150) << run.output;
  EXPECT_EQ(Field(run.output, "landed") + Field(run.output, "refused"), Field(run.output, "logged")) << run.output;
  EXPECT_EQ(Field(run.output, "distinct"), Field(run.output, "landed")) << run.output;
  RunShell("rm -rf '" + run.folder + "'");
}

// The main thread calls exit with its transaction open: the transaction is rolled back and named as the
// thread ends, and the exit writes the records logged before it at once instead of waiting for it.
TEST(DatabaseFork, AnExitInsideTheMainThreadsTransactionRollsItBackAndWritesTheRecords) {
  const auto start = std::chrono::steady_clock::now();
  const HostRun run = RunHost("exitopen");
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(run.output.find("status=0"), std::string::npos) << run.output;
  EXPECT_EQ(Field(run.output, "begin_code"), 0) << run.output;
  EXPECT_EQ(Field(run.output, "insert_code"), 0) << run.output;
  EXPECT_LT(took.count(), 40) << run.output;
  EXPECT_EQ(Count(run, "t_client_info", "client_info_id", "#exit open"), "0") << run.output;
  for (int i = 0; i < 3; ++i) {
    const std::string record = "#exit open record " + std::to_string(i);
    EXPECT_EQ(Count(run, "certlog", "logcontent", record), "1") << record << "\n" << run.output;
  }
  std::ifstream errorsFile(run.folder + "/stderr.txt", std::ios::binary);
  const std::string errors((std::istreambuf_iterator<char>(errorsFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(errors.find("ended inside its transaction"), std::string::npos) << errors;
  RunShell("rm -rf '" + run.folder + "'");
}

}  // namespace
