// A text of several statements that fails: what ran on its own stays, a transaction the text opened is
// rolled back, and the statement to run again is the one that opened it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

struct TextCase {
  std::string text;
  std::string unrun;  // the end of the text that runs again
  std::vector<std::string> kept;  // the rows there after the failure
};

TEST(CertDbText, AFailedTextLeavesNoTransactionOfItsOwn) {
  const std::string database = TempFolder() + "/text.db";
  ASSERT_TRUE(MakeDatabase(database, ""));
  const std::string a = "INSERT INTO t_client_info VALUES ('a', 1); ", b = "INSERT INTO t_client_info VALUES ('b', 1); ",
                    bad = "INSERT INTO no_such_table VALUES (1);";
  const TextCase cases[] = {
      {bad, bad, {}},
      {a + bad, bad, {"a"}},
      {a + "BEGIN; " + b + bad, "BEGIN; " + b + bad, {"a"}},
      {a + "SAVEPOINT s; " + b + bad, "SAVEPOINT s; " + b + bad, {"a"}},
      {"BEGIN; " + a + "COMMIT; BEGIN; " + b + bad, "BEGIN; " + b + bad, {"a"}},
      {a + "BEGIN; " + b + "COMMIT; " + bad, bad, {"a", "b"}},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.text);
    ASSERT_FALSE(Query(database, "DELETE FROM t_client_info; SELECT 'emptied';").empty());
    CppSQLite3DB db;
    db.open(database.c_str());
    const char* unrun = nullptr;
    EXPECT_THROW(db.execDML(row.text.c_str(), &unrun), CppSQLite3Exception);
    ASSERT_NE(unrun, nullptr);
    const std::string rest = unrun;
    EXPECT_EQ(rest.substr(rest.find_first_not_of(' ')), row.unrun);
    // No transaction is left: a write of this connection is there for another at once.
    db.execDML("INSERT INTO t_client_info VALUES ('after', 1);");
    std::vector<std::string> kept = row.kept;
    kept.push_back("after");
    EXPECT_EQ(Query(database, "SELECT client_info_id FROM t_client_info ORDER BY rowid;"), kept);
  }
}

}  // namespace
