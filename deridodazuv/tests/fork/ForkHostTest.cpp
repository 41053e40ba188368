// Hosts of the built library that fork workers which log: no child hangs, and every line and record of
// the host and of its children is written once. A child that ends with _exit right after logging may
// lose what its writer had not written yet, but never writes a line twice. While another process holds
// the database (exclusively, or across the writer's commit), each fork returns at once.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

const int kEach = 5;

const int kSlowestForkMs = 1000;

struct Row {
  const char* mode;
  int children;
};
// Enough children that a lock held at the fork by the host's busy thread shows.
const Row kRows[] = {{"exit", 20}, {"linger", 20}, {"busy", 60}, {"held", 5}, {"midbatch", 5}};

bool Holds(const std::string& mode) { return mode == "held" || mode == "midbatch"; }

void PrintTo(const Row& row, std::ostream* out) { *out << row.mode << " with " << row.children << " children"; }

typedef std::map<std::string, int> Counts;

// Each '#' message of the log files with the number of lines that carry it.
Counts FileCounts(const std::string& folder) {
  Counts counts;
  for (const std::string& name : FilesStartingWith(folder + "/log", "")) {
    std::istringstream lines(ReadText(folder + "/log/" + name));
    for (std::string line; std::getline(lines, line);) {
      const size_t mark = line.find('#');
      if (mark != std::string::npos) ++counts[line.substr(mark)];
    }
  }
  return counts;
}

Counts TableCounts(const std::string& database, const std::string& table, const std::string& column) {
  Counts counts;
  for (const std::string& row : Query(database, "SELECT " + column + " || '|' || count(*) FROM " + table + " WHERE " +
                                                    column + " LIKE '#%' GROUP BY " + column + ";")) {
    const size_t bar = row.rfind('|');
    counts[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
  }
  return counts;
}

// The messages of one writer: lines to the file and certlog, records to the file and t_client_err_log.
void AddMessages(const std::string& who, Counts* lines, Counts* records) {
  for (int i = 0; i < kEach; ++i) {
    (*lines)["#" + who + " line " + std::to_string(i)] = 1;
    (*records)["#" + who + " record " + std::to_string(i)] = 1;
  }
}

// Every message wanted is there once; none is there twice.
void ExpectOnce(const Counts& found, const Counts& wanted, const std::string& where) {
  int missing = 0, twice = 0;
  std::string example;
  for (const auto& [text, count] : wanted) {
    if (!found.count(text)) {
      if (++missing == 1) example += " missing: " + text;
    }
  }
  for (const auto& [text, count] : found) {
    if (count > 1 && ++twice == 1) example += " twice: " + text;
  }
  EXPECT_EQ(missing, 0) << where << example;
  EXPECT_EQ(twice, 0) << where << example;
}

class ForkHostTest : public ::testing::TestWithParam<Row> {};

TEST_P(ForkHostTest, NoChildHangsAndEachMessageIsWrittenOnce) {
  const Row row = GetParam();
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string database = folder + "/cert.db";
  ASSERT_TRUE(MakeDatabase(database, "INSERT INTO t_client_info VALUES ('client-9', 0);"));
  ASSERT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_FORK_HOST_PATH) + "' '" + folder + "/host'"), 0);
  // The host waits for its children under its own deadline; this one only ends a host that hangs. No
  // leak check: in a child, what the parent's other threads held on their stacks looks lost.
  std::string output;
  RunShell("cd '" + folder + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" timeout -s KILL 200 "
           "./host cert.db " + std::string(row.mode) + " " +
               std::to_string(row.children) + "; echo status=$?",
           &output);
  const std::string summary = "children=" + std::to_string(row.children) + " hung=0 failed=0 busy=";
  ASSERT_NE(output.find(summary), std::string::npos) << output;
  ASSERT_NE(output.find("status=0"), std::string::npos) << output;
  const int busy = std::stoi(output.substr(output.find(summary) + summary.size()));
  const std::string forkTime = "slowest_fork_ms=";
  ASSERT_NE(output.find(forkTime), std::string::npos) << output;
  const int slowestForkMs = std::stoi(output.substr(output.find(forkTime) + forkTime.size()));
  if (Holds(row.mode)) {
    EXPECT_LT(slowestForkMs, kSlowestForkMs) << output;
  }

  Counts lines, records, others;
  AddMessages("parent", &lines, &records);
  if (row.mode != std::string("busy")) {
    AddMessages("parent queued", &lines, &records);
    if (Holds(row.mode)) AddMessages("parent after", &lines, &records);
    for (int child = 0; child < row.children; ++child) AddMessages("child " + std::to_string(child), &lines, &records);
  }
  if (row.mode == std::string("exit")) {
    for (int child = 0; child < row.children; ++child) lines["#child " + std::to_string(child) + " exit handler"] = 1;
  }
  for (int i = 0; i < busy; ++i) lines["#busy line " + std::to_string(i)] = 1;
  Counts all = lines;
  all.insert(records.begin(), records.end());
  ExpectOnce(FileCounts(folder), all, "log file");
  ExpectOnce(TableCounts(database, "certlog", "logcontent"), lines, "certlog");
  ExpectOnce(TableCounts(database, "t_client_err_log", "err_desc"), records, "t_client_err_log");
  RunShell("rm -rf '" + folder + "'");
}

INSTANTIATE_TEST_SUITE_P(Hosts, ForkHostTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.mode); });

}  // namespace
