// A text of several statements that fails keeps SQLite's rules: what ran before the failed statement
// stays, in the transaction it ran in, for the host to commit or roll back; the statement to run again is
// the failed one, or the one of the text that opened the transaction still open.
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
  bool open;  // a transaction is left open
  std::vector<std::string> kept;  // the rows there once it is committed
};

TEST(CertDbText, AFailedTextLeavesItsTransactionToTheHost) {
  const std::string database = TempFolder() + "/text.db";
  ASSERT_TRUE(MakeDatabase(database, ""));
  const std::string a = "INSERT INTO t_client_info VALUES ('a', 1); ", b = "INSERT INTO t_client_info VALUES ('b', 1); ",
                    bad = "INSERT INTO no_such_table VALUES (1);";
  const TextCase cases[] = {
      {bad, bad, false, {}},
      {a + bad, bad, false, {"a"}},
      {a + "BEGIN; " + b + bad, "BEGIN; " + b + bad, true, {"a", "b"}},
      {a + "SAVEPOINT s; " + b + bad, "SAVEPOINT s; " + b + bad, true, {"a", "b"}},
      {"BEGIN; " + a + "COMMIT; BEGIN; " + b + bad, "BEGIN; " + b + bad, true, {"a", "b"}},
      {a + "BEGIN; " + b + "COMMIT; " + bad, bad, false, {"a", "b"}},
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
    EXPECT_EQ(db.inTransaction(), row.open);
    db.execDML("INSERT INTO t_client_info VALUES ('after', 1);");
    if (row.open) db.execDML("COMMIT;");
    std::vector<std::string> kept = row.kept;
    kept.push_back("after");
    EXPECT_EQ(Query(database, "SELECT client_info_id FROM t_client_info ORDER BY rowid;"), kept);
  }
}

// A constraint error inside the host's transaction on a connection of its own ends neither the
// transaction nor what ran in it: the host's next statement and COMMIT go on in it.
TEST(CertDbText, AConstraintErrorLeavesTheHostsTransactionOpen) {
  const std::string database = TempFolder() + "/host.db";
  ASSERT_TRUE(MakeDatabase(database, "CREATE TABLE t (a TEXT); CREATE TABLE u (a UNIQUE);"));
  CppSQLite3DB db;
  db.open(database.c_str());
  try {
    db.execDML("BEGIN; INSERT INTO t VALUES ('h1'); INSERT INTO u VALUES (1); INSERT INTO u VALUES (1);");
    ADD_FAILURE() << "no constraint error";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode() & 0xff, 19);
  }
  EXPECT_TRUE(db.inTransaction());
  db.execDML("INSERT INTO t VALUES ('h2');");
  EXPECT_EQ(Query(database, "SELECT count(*) FROM t;"), std::vector<std::string>{"0"});
  EXPECT_NO_THROW(db.execDML("COMMIT;"));
  EXPECT_EQ(Query(database, "SELECT a FROM t ORDER BY rowid;"), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(Query(database, "SELECT count(*) FROM u;"), std::vector<std::string>{"1"});
}

}  // namespace
