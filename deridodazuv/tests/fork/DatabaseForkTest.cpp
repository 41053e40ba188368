// The host's own SQL and its exit meet a fork while another process holds the database: no transaction
// or lock crosses the fork, no other thread's statement runs inside a text set aside for it, the busy
// bound counts from the first wait, and the rows queued at exit reach the database once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

struct HostRun {
  std::string folder, database, output;
};

HostRun RunHost(const std::string& mode) {
  HostRun run;
  run.folder = TempFolder();
  run.database = run.folder + "/cert.db";
  EXPECT_TRUE(MakeDatabase(run.database, "INSERT INTO t_client_info VALUES ('client-9', 0);"));
  EXPECT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_FORK_HOST_PATH) + "' '" + run.folder + "/host'"), 0);
  RunShell("cd '" + run.folder + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" timeout -s KILL 250 "
           "./host cert.db " + mode + " 1; echo status=$?",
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
// statement fails about a minute after its first wait.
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

}  // namespace
