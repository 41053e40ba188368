// The built library: its export list, and a host that logs and exits at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

// Reads the list from the source tree, or from the working directory if SUITE_SOURCE_DIR is unset.
// A file that cannot be opened gives an empty set, which the caller has to check.
std::set<std::string> ExpectedNames() {
  const char* root = std::getenv("SUITE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/deridodazuv/exports/export_names.txt");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// Lists the defined dynamic symbols with C++ names demangled.
std::set<std::string> ExportedNames(const std::string& library) {
  std::string output;
  RunShell("nm -D --defined-only -C '" + library + "'", &output);
  std::set<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "<address> <type> <name>"; version nodes (type A) are not names.
    if (line.size() < 20 || line[17] == 'A') continue;
    // In "0000000000001139 T Cert_Init" the address fills columns 0 to 15, the type is at 17 and
    // the name starts at 19. The rest of the line is taken whole because a demangled name can
    // contain spaces.
    names.insert(line.substr(19));
  }
  return names;
}

TEST(Exports, ExactlyTheNamesBuilt) {
  std::set<std::string> expected = ExpectedNames();
  // An unreadable list stops the test here, with one clear failure instead of one for each
  // exported name.
  ASSERT_FALSE(expected.empty());
  std::set<std::string> actual = ExportedNames(DERIDODAZUV_LIBRARY_PATH);
  // Both directions are compared, so a dropped export and an accidental one each fail with their
  // name.
  for (const std::string& name : expected) EXPECT_TRUE(actual.count(name)) << "missing: " << name;
  for (const std::string& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected: " << name;
}

TEST(Exports, HostThatExitsAtOnceLosesNothing) {
  std::string folder = TempFolder();
  ASSERT_TRUE(MakeDatabase(folder + "/host.db", "INSERT INTO t_client_info VALUES ('client-9', 0);"));
  ASSERT_EQ(RunShell(std::string("cp '") + DERIDODAZUV_LOG_HOST_PATH + "' '" + folder + "/host'"), 0);
  const int kCount = 500;
  // Running from / shows that the log folder is placed beside the database and not in the working
  // directory.
  ASSERT_EQ(RunShell("cd / && '" + folder + "/host' '" + folder + "/host.db' " + std::to_string(kCount) + " 2>/dev/null"), 0);

  std::vector<std::string> files = FilesStartingWith(folder + "/log", "Log");
  ASSERT_EQ(files.size(), 1u);
  std::string text = ReadText(folder + "/log/" + files[0]);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_NE(text.find(" Host host line " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find(" [Error] Host host record " + std::to_string(i) + " 'quoted'\n"), std::string::npos) << i;
  }
  // The plain lines have an empty level, so exactly 500 rows are expected.
  EXPECT_EQ(Query(folder + "/host.db", "SELECT count(*) FROM certlog WHERE loglevel = '';"),
            std::vector<std::string>{std::to_string(kCount)});
  // Records written in quick succession need different ids; one repeated id would bring the
  // distinct count below 500.
  EXPECT_EQ(Query(folder + "/host.db",
                  "SELECT count(DISTINCT client_err_id) FROM t_client_err_log WHERE client_info_id = 'client-9';"),
            std::vector<std::string>{std::to_string(kCount)});
  // The space after 7 keeps out 70 to 79. The quotes come back unchanged, so they do not break the
  // SQL that stores the text.
  EXPECT_EQ(Query(folder + "/host.db", "SELECT err_desc FROM t_client_err_log WHERE err_desc LIKE '%record 7 %';"),
            std::vector<std::string>{"host record 7 'quoted'"});
}

TEST(Exports, ModuleNameLongerThanALineKeepsTheMessage) {
  std::string folder = TempFolder();
  ASSERT_TRUE(MakeDatabase(folder + "/host.db", "INSERT INTO t_client_info VALUES ('client-9', 0);"));
  ASSERT_EQ(RunShell(std::string("cp '") + DERIDODAZUV_LOG_HOST_PATH + "' '" + folder + "/host'"), 0);
  // One length on each side of the line room: 131000 leaves space for the message within 131071
  // characters, 140000 does not.
  for (size_t length : {131000u, 140000u}) {
    SCOPED_TRACE(length);
    std::string output;
    // The count of 0 leaves out the numbered lines, so the log holds just the two long entries of
    // each round.
    ASSERT_EQ(RunShell("cd / && '" + folder + "/host' '" + folder + "/host.db' 0 " + std::to_string(length) +
                           " 2>/dev/null",
                       &output),
              0);
    EXPECT_EQ(output, "line=0 record=0\n");
    std::string size = std::to_string(length);
    // The room limits the log file only; the database keeps the full name at both lengths.
    EXPECT_EQ(Query(folder + "/host.db", "SELECT length(logmoudle) FROM certlog WHERE logcontent = 'long module line' "
                                         "AND length(logmoudle) = " + size + ";"),
              std::vector<std::string>{size});
    // The database is not renewed between the rounds, so the second one finds the record of the
    // first as well.
    EXPECT_EQ(Query(folder + "/host.db", "SELECT err_code FROM t_client_err_log WHERE err_desc = 'long module record';")
                  .size(),
              length == 131000u ? 1u : 2u);
  }
  // The lines of the shorter name hold their messages; those of the longer are cut to the line room.
  std::string text;
  // The text may be spread over several files, so they are joined before searching and measuring.
  for (const std::string& name : FilesStartingWith(folder + "/log", "Log")) text += ReadText(folder + "/log/" + name);
  EXPECT_NE(text.find("m long module line\n"), std::string::npos);
  EXPECT_NE(text.find("m long module record\n"), std::string::npos);
  // The two entries of the longer name are cut to 131071 each. Those of the shorter are whole: 20
  // characters in front, the name and a space (131001), then "long module line" with its newline
  // (17), or "[Error] " (8) and "long module record" with its newline (19). The sum is 524228.
  EXPECT_EQ(text.size(), 2 * 131071u + (20 + 131001 + 17) + (20 + 8 + 131001 + 19));
}

}  // namespace
