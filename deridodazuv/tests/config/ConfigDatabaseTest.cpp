// The configuration tables and the logger's records on one database file, the process's only one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/ConfigDbConnection.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/child/QuietThreads.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;
using namespace deridodazuv_test;

namespace {

const char kRows[] =
    "INSERT INTO t_key_driver_info VALUES ('k1', '中文', 'first', 'p1', 'csp', 'skf.dll', 'p11.dll', 'ht.dll', 'dir', "
    "1, 'a', 'b', 'c');\n"
    "INSERT INTO t_key_driver_info (key_driver_id, key_name) VALUES ('k2', 'plain');\n"
    "INSERT INTO t_key_driver_info VALUES ('k1', '中文', 'later', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL);\n"
    "INSERT INTO t_root_cert VALUES ('r1', 's', 'u', 'root.cer', '1');\n"
    "INSERT INTO t_root_cert (root_cert_id) VALUES ('r2');\n";

// The database of this program, opened once; later tests find it open.
const std::string& Database() {
  static const std::string path = [] {
    std::string folder = TempFolder();
    std::string file = folder + "/config.db";
    EXPECT_TRUE(MakeDatabase(file, kRows));
    // A missing file is refused and not made; the right path then opens, and later ones are refused.
    SqliteDbCfg cfg;
    EXPECT_EQ(cfg.InitSqliteDB(folder + "/missing.db"), 14);
    EXPECT_FALSE(FileExists(folder + "/missing.db"));
    EXPECT_EQ(cfg.InitSqliteDB(file), 0);
    EXPECT_EQ(cfg.InitSqliteDB(file), 2000);
    EXPECT_EQ(cfg.InitSqliteDB(folder + "/missing.db"), 2000);
    EXPECT_EQ(cfg.GetErrorMsg(0), "Init Sqlite ERROR");
    return file;
  }();
  return path;
}

TEST(ConfigDatabase, KeyTypeRows) {
  Database();
  SqliteDbCfg cfg;
  ASSERT_EQ(cfg.LoadKeyBaseData(), 0);
  std::vector<KeyBaseInfo> all;
  EXPECT_TRUE(cfg.GetAllBaseInfo(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key_driver_id, "k1");
  EXPECT_EQ(all[1].key_driver_id, "k2");

  KeyBaseInfo k1;
  ASSERT_TRUE(cfg.GetKeyBaseInfoByType("k1", k1));
  EXPECT_EQ(k1.key_factory_name, "later");  // the later of the two rows
  EXPECT_EQ(k1.key_name, "\xD6\xD0\xCE\xC4");  // UTF-8 in the file, GBK here
  for (const std::string* text : {&k1.plug_info_id, &k1.csp_name, &k1.skf_dll_path, &k1.pkcs11_dll_path,
                                  &k1.ht_dll_path, &k1.dir_path, &k1.field1, &k1.field2, &k1.field3}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(k1.use_dll_type, 0);

  KeyBaseInfo untouched;
  untouched.key_name = "kept";
  untouched.use_dll_type = 9;
  EXPECT_FALSE(cfg.GetKeyBaseInfoByType("nope", untouched));
  EXPECT_EQ(cfg.GetErrorCode(), 2002);
  EXPECT_EQ(untouched.key_name, "kept");
  EXPECT_EQ(untouched.use_dll_type, 9);

  ASSERT_EQ(cfg.LoadRootCertData(), 0);
  std::vector<RootCertInfo> roots;
  EXPECT_TRUE(cfg.GetAllRootCertInfo(roots));
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].root_cert_name, "root.cer");
  EXPECT_EQ(roots[1].status, "");

  SqliteDbCfg copy(cfg);
  KeyBaseInfo copied;
  EXPECT_TRUE(copy.GetKeyBaseInfoByType("k2", copied));
  EXPECT_EQ(copied.key_name, "plain");
}

TEST(ConfigDatabase, HostSqlAndMissingTable) {
  Database();
  SqliteDbCfg cfg;
  EXPECT_THROW(cfg.execDml("not sql at all"), CppSQLite3Exception);
  EXPECT_TRUE(cfg.execDml("CREATE TABLE scratch (a TEXT); DROP TABLE scratch;"));
  // A database without the key table: SQLITE_ERROR from the query.
  EXPECT_TRUE(cfg.execDml("ALTER TABLE t_key_driver_info RENAME TO kept_keys;"));
  EXPECT_EQ(cfg.LoadKeyBaseData(), 1);
  EXPECT_EQ(cfg.GetErrorMsg(0), "SQLITE_ERROR");
  EXPECT_TRUE(cfg.execDml("ALTER TABLE kept_keys RENAME TO t_key_driver_info;"));
  EXPECT_EQ(cfg.LoadKeyBaseData(), 0);
}

TEST(ConfigDatabase, ClientIdIsQueriedUntilFound) {
  Database();
  ConfigDbConnection& db = ConfigDbConnection::Instance();
  EXPECT_EQ(db.GetClientInfoId(), "");
  EXPECT_EQ(db.GetClientInfoId(), "");
  SqliteDbCfg().execDml("INSERT INTO t_client_info VALUES ('child', 3); INSERT INTO t_client_info VALUES ('client-7', 0);");
  EXPECT_EQ(db.GetClientInfoId(), "client-7");
}

// Waits, bounded, until the query gives count rows.
std::vector<std::string> RowsWhenThere(const std::string& sql, size_t count) {
  std::vector<std::string> rows;
  for (int i = 0; i < 300; ++i) {
    Log::Instance().WakeWriter();
    rows = Query(Database(), sql);
    if (rows.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return rows;
}

void ErrRecord(const char* rowId, const char* clientId, const char* code, const char* func, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log::Instance().OutErrLog(rowId, clientId, code, func, "Module", format, args);
  va_end(args);
}

TEST(ConfigDatabase, RecordsHoldExactlyTheValuesLogged) {
  Database();
  for (const char* value : {"'", "''", "%s", ");", "x'); DROP TABLE certlog; --"}) {
    std::string id = std::string("id") + value;
    ErrRecord(id.c_str(), value, value, value, "%s", value);
  }
  ErrRecord("long", "c", "1", "f", "%s", std::string(5000, 'z').c_str());
  std::vector<std::string> rows = RowsWhenThere(
      "SELECT client_err_id, err_code, err_desc, func_code_id, client_info_id FROM t_client_err_log "
      "WHERE client_err_id LIKE 'id%' ORDER BY rowid;",
      5);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> values = {"'", "''", "%s", ");", "x'); DROP TABLE certlog; --"};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    EXPECT_EQ(rows[i], "id" + v + "|" + v + "|" + v + "|" + v + "|" + v);
  }
  EXPECT_EQ(RowsWhenThere("SELECT length(err_desc) FROM t_client_err_log WHERE client_err_id = 'long';", 1),
            std::vector<std::string>{"4095"});
  EXPECT_FALSE(Query(Database(), "SELECT count(*) FROM certlog;").empty());
}

TEST(ConfigDatabase, RowIdsOfManyThreadsAreDistinct) {
  Database();
  const int kThreads = 8, kEach = 1250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) Log::Instance().OutErrLogCode("7777", "thread %d record %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> ids =
      RowsWhenThere("SELECT client_err_id FROM t_client_err_log WHERE err_code = '7777';", kThreads * kEach);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (const std::string& id : ids) {
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  }
  // Their client id is the client row's.
  EXPECT_EQ(Query(Database(), "SELECT DISTINCT client_info_id FROM t_client_err_log WHERE err_code = '7777';"),
            std::vector<std::string>{"client-7"});
}

TEST(ConfigDatabase, ARefusedRecordIsTheOnlyOneLost) {
  Database();
  SqliteDbCfg().execDml(
      "CREATE TRIGGER refuse BEFORE INSERT ON t_client_operate_log WHEN NEW.operate_desc = 'refuse me' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Log::Instance().OutOperateLog("11001", "%s", "before");
  Log::Instance().OutOperateLog("11001", "%s", "refuse me");
  Log::Instance().OutOperateLog("11001", "%s", "after");
  Log::Instance().OutOperateLog("11005", "%s", "last");
  std::vector<std::string> rows =
      RowsWhenThere("SELECT operate_type, operate_desc FROM t_client_operate_log ORDER BY rowid;", 3);
  EXPECT_EQ(rows, (std::vector<std::string>{"11001|before", "11001|after", "11005|last"}));
}

bool AnyRows(void*, CppSQLite3Query&) { return true; }

TEST(ConfigDatabase, CallersDoNotWaitWhileAnotherConnectionHoldsTheWriteLock) {
  Database();
  SqliteDbCfg().execDml("INSERT INTO t_client_info SELECT 'client-7', 0 WHERE NOT EXISTS "
                        "(SELECT 1 FROM t_client_info WHERE parent_id = 0);");
  CppSQLite3DB holder;
  holder.open(Database().c_str());
  holder.execDML("BEGIN IMMEDIATE;");
  // The writer's flush waits for the lock; loggers and readers go on meanwhile.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 200; ++i) {
      Log::Instance().OutErrLogCode("8801", "busy record %d", i);
      Log::Instance().OutOperateLog("8802", "busy operation %d", i);
      ConfigDbConnection::Instance().ExecQuery("SELECT key_name FROM t_key_driver_info;", AnyRows, nullptr);
      Log::Instance().WakeWriter();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done->set_value();
  }).detach();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  holder.execDML("COMMIT;");
  finished.wait();
  EXPECT_EQ(RowsWhenThere("SELECT client_info_id FROM t_client_err_log WHERE err_code = '8801';", 200),
            std::vector<std::string>(200, "client-7"));
  EXPECT_EQ(RowsWhenThere("SELECT client_info_id FROM t_client_operate_log WHERE operate_type = '8802';", 200),
            std::vector<std::string>(200, "client-7"));
}

void Out(uint32_t level, const char16_t* module, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Log::Instance().OutLevel(level, module, format, args);
  va_end(args);
}

TEST(ConfigDatabase, LevelRouting) {
  Database();
  struct Route {
    uint32_t database, file, console;
  };
  // Messages of levels 0 to 5 under three thresholds: certlog gets the levels up to the database's.
  for (const Route& route : {Route{3, 0, 10}, Route{0, 10, 10}, Route{5, 5, 0}}) {
    Log::Instance().SetSwitches(route.database, route.file, route.console);
    std::string tag = "route" + std::to_string(route.database);
    for (uint32_t level = 0; level <= 5; ++level) {
      std::u16string module(tag.begin(), tag.end());
      Out(level, module.c_str(), u"message");
    }
    std::vector<std::string> rows =
        RowsWhenThere("SELECT loglevel FROM certlog WHERE logmoudle = '" + tag + "' ORDER BY rowid;", route.database + 1);
    std::vector<std::string> expected = {"", "[Fatal]", "[Error]", "[Warning]", "[Debug]", "[Info ]"};
    expected.resize(std::min<size_t>(route.database + 1, expected.size()));
    EXPECT_EQ(rows, expected) << tag;
  }
  Log::Instance().SetSwitches(10, 10, 10);
}

bool CountRows(void* count, CppSQLite3Query& query) {
  for (; !query.eof(); query.nextRow()) ++*static_cast<int*>(count);
  return true;
}

// A thread waits in a system call (its busy wait) instead of running.
bool ThreadWaits(pid_t thread) {
  return testchild::quiet_detail::WaitsOutside(
      testchild::quiet_detail::ReadProcFile("/proc/self/task/" + std::to_string(thread) + "/syscall"), {});
}

// How long a fork takes; the child ends at once.
std::chrono::milliseconds ForkTime() {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const auto took = std::chrono::steady_clock::now() - start;
  if (child > 0) waitpid(child, nullptr, 0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

struct SplitCase {
  const char* open;
  const char* end;
  bool kept;  // the transaction's rows are there after its end
};

// A transaction the host opens in one call and ends in a later one is its thread's: the records logged
// meanwhile and another thread's statement wait for its end and never run inside it, and the rows of
// both are there once after it, whether it commits or rolls back.
TEST(ConfigDatabase, ATransactionSplitOverCallsIsTheHostThreadsUntilItEnds) {
  Database();
  const SplitCase cases[] = {
      {"BEGIN;", "COMMIT;", true},
      {"BEGIN;", "ROLLBACK;", false},
      {"SAVEPOINT kept;", "RELEASE kept;", true},
      {"SAVEPOINT kept;", "ROLLBACK;", false},
  };
  int round = 0;
  for (const SplitCase& split : cases) {
    const std::string tag = "split" + std::to_string(round++);
    const std::string trace = std::string(split.open) + " " + split.end;
    SqliteDbCfg cfg;
    ASSERT_TRUE(cfg.execDml(split.open)) << trace;
    EXPECT_TRUE(cfg.execDml("INSERT INTO t_root_cert (root_cert_id) VALUES ('" + tag + " s1');")) << trace;
    for (int i = 0; i < 3; ++i) Log::Instance().OutErrLogCode("9901", "%s record %d", tag.c_str(), i);
    Log::Instance().WakeWriter();
    std::atomic<pid_t> thread{0};
    std::future<bool> other = std::async(std::launch::async, [&] {
      thread = gettid();
      return SqliteDbCfg().execDml("INSERT INTO t_root_cert (root_cert_id) VALUES ('" + tag + " other');");
    });
    EXPECT_TRUE(testwait::WaitUntil([&] { return thread != 0 && ThreadWaits(thread); })) << trace;
    EXPECT_TRUE(cfg.execDml("INSERT INTO t_root_cert (root_cert_id) VALUES ('" + tag + " s2');")) << trace;
    EXPECT_EQ(Query(Database(), "SELECT count(*) FROM t_root_cert WHERE root_cert_id LIKE '" + tag + " %';"),
              std::vector<std::string>{"0"}) << trace;
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << trace;
    EXPECT_TRUE(cfg.execDml(split.end)) << trace;
    ASSERT_EQ(other.wait_for(testwait::kDeadline), std::future_status::ready) << trace;
    EXPECT_TRUE(other.get()) << trace;
    EXPECT_EQ(Query(Database(), "SELECT root_cert_id, count(*) FROM t_root_cert WHERE root_cert_id LIKE '" + tag +
                                    " %' GROUP BY root_cert_id ORDER BY root_cert_id;"),
              split.kept ? (std::vector<std::string>{tag + " other|1", tag + " s1|1", tag + " s2|1"})
                         : std::vector<std::string>{tag + " other|1"})
        << trace;
    EXPECT_EQ(RowsWhenThere("SELECT err_desc FROM t_client_err_log WHERE err_desc LIKE '" + tag + " record %' "
                            "ORDER BY rowid;", 3),
              (std::vector<std::string>{tag + " record 0", tag + " record 1", tag + " record 2"}))
        << trace;
  }
}

// A constraint error inside the host's transaction on the shared connection leaves the transaction
// and what ran in it: the host's next call and its COMMIT go on in it.
TEST(ConfigDatabase, AConstraintErrorLeavesTheHostsTransactionOpen) {
  Database();
  SqliteDbCfg cfg;
  ASSERT_TRUE(cfg.execDml("CREATE TABLE unique_rows (a UNIQUE);"));
  try {
    cfg.execDml("BEGIN; INSERT INTO t_root_cert (root_cert_id) VALUES ('kept h1'); INSERT INTO unique_rows VALUES (1); "
                "INSERT INTO unique_rows VALUES (1);");
    ADD_FAILURE() << "no constraint error";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode() & 0xff, 19);
  }
  EXPECT_TRUE(cfg.execDml("INSERT INTO t_root_cert (root_cert_id) VALUES ('kept h2');"));
  EXPECT_EQ(Query(Database(), "SELECT count(*) FROM t_root_cert WHERE root_cert_id LIKE 'kept h%';"),
            std::vector<std::string>{"0"});
  EXPECT_TRUE(cfg.execDml("COMMIT;"));
  EXPECT_EQ(Query(Database(), "SELECT root_cert_id FROM t_root_cert WHERE root_cert_id LIKE 'kept h%' ORDER BY rowid;"),
            (std::vector<std::string>{"kept h1", "kept h2"}));
  EXPECT_EQ(Query(Database(), "SELECT count(*) FROM unique_rows;"), std::vector<std::string>{"1"});
  EXPECT_TRUE(cfg.execDml("DROP TABLE unique_rows;"));
}

// Runs SQL through the configuration database; 0, or the code it threw.
int RunSql(const std::string& sql) {
  try {
    return SqliteDbCfg().execDml(sql) ? 0 : -1;
  } catch (const CppSQLite3Exception& e) {
    return e.errorCode() == 0 ? -1 : e.errorCode();
  }
}

// A thread that ends inside its transaction has it rolled back and named as it ends. A later thread,
// given the ended thread's id or not, runs outside it: its row is durable once it returns, a COMMIT of
// yet another thread finds no transaction (as SQLite answers), and the ended thread's row is never there.
TEST(ConfigDatabase, ATransactionItsThreadLeavesOpenIsRolledBackAsTheThreadEnds) {
  Database();
  testing::internal::CaptureStderr();
  std::thread::id ended;
  std::thread([&ended] {
    ended = std::this_thread::get_id();
    EXPECT_EQ(RunSql("BEGIN;"), 0);
    EXPECT_EQ(RunSql("INSERT INTO t_root_cert (root_cert_id) VALUES ('left open a');"), 0);
  }).join();
  std::thread::id later;
  std::future<int> write = std::async(std::launch::async, [&later] {
    later = std::this_thread::get_id();
    return RunSql("INSERT INTO t_root_cert (root_cert_id) VALUES ('left open c');");
  });
  ASSERT_EQ(write.wait_for(testwait::kDeadline), std::future_status::ready);
  EXPECT_EQ(write.get(), 0);
  const std::string sameId = later == ended ? "same thread id" : "another thread id";
  EXPECT_EQ(Query(Database(), "SELECT count(*) FROM t_root_cert WHERE root_cert_id = 'left open c';"),
            std::vector<std::string>{"1"}) << sameId;
  std::future<int> commit = std::async(std::launch::async, [] { return RunSql("COMMIT;"); });
  ASSERT_EQ(commit.wait_for(testwait::kDeadline), std::future_status::ready);
  EXPECT_EQ(commit.get() & 0xff, 1) << sameId;  // SQLITE_ERROR: no transaction is active
  EXPECT_EQ(Query(Database(), "SELECT root_cert_id FROM t_root_cert WHERE root_cert_id LIKE 'left open %';"),
            std::vector<std::string>{"left open c"}) << sameId;
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("ended inside its transaction"), std::string::npos) << errors;
  EXPECT_EQ(RowsWhenThere("SELECT count(*) FROM t_client_err_log WHERE err_desc LIKE '%ended inside its transaction%' "
                          "HAVING count(*) > 0;", 1),
            std::vector<std::string>{"1"});
}

// A host's transaction that reads in one call and writes in a later one, while the library logs bursts
// of records: it never meets a batch of the writer under way (SQLite refuses a read transaction's
// upgrade at once while another connection writes), so no call of it fails busy.
TEST(ConfigDatabaseBursts, AReadThenWriteTransactionNeverFailsBusyBesideTheLoggersBatches) {
  Database();
  Log::Instance().SetSwitches(10, 10, 0);
  std::atomic<bool> stop{false};
  std::thread bursts([&stop] {
    for (int burst = 0; !stop; ++burst) {
      for (int i = 0; i < 3000 && !stop; ++i) Log::Instance().OutErrLogCode("9903", "burst %d record %d", burst, i);
      Log::Instance().WakeWriter();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  int busy = 0, failed = 0;
  const int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const std::string value = "read then write " + std::to_string(round);
    int code = RunSql("BEGIN;");
    if (code == 0) code = RunSql("SELECT count(*) FROM certlog;");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (code == 0) code = RunSql("INSERT INTO t_client_info VALUES ('" + value + "', 9);");
    if (code == 0) code = RunSql("COMMIT;");
    if (code != 0) {
      ++((code & 0xff) == 5 ? busy : failed);
      RunSql("ROLLBACK;");
    }
  }
  stop = true;
  bursts.join();
  Log::Instance().SetSwitches(10, 10, 10);
  EXPECT_EQ(busy, 0) << "of " << kRounds;
  EXPECT_EQ(failed, 0) << "of " << kRounds;
  EXPECT_EQ(Query(Database(), "SELECT count(*) FROM t_client_info WHERE client_info_id LIKE 'read then write %';"),
            std::vector<std::string>{std::to_string(kRounds)});
}

struct ReaderCase {
  const char* name;
  std::function<bool()> read;
  // The rows it adds, there once after the hold; none for a query.
  const char* added;
};

// A caller's statement that waits for a database another connection holds gives way to a fork and
// runs once after it; of several statements, those that ran before the wait are not run again.
TEST(ConfigDatabase, CallersWaitingForTheDatabaseLetAForkPass) {
  Database();
  const ReaderCase cases[] = {
      {"query", [] {
         int rows = 0;
         return ConfigDbConnection::Instance().ExecQuery("SELECT key_name FROM t_key_driver_info;", CountRows, &rows) &&
                rows == 3;
       }, nullptr},
      {"statement", [] {
         return ConfigDbConnection::Instance().ExecStatement("INSERT INTO t_client_info VALUES (?, 9);", {"one"});
       }, "one"},
      {"statements", [] {
         return SqliteDbCfg().execDml("CREATE TEMP TABLE gave_way (a); INSERT INTO t_client_info VALUES ('two', 9);");
       }, "two"},
  };
  for (const ReaderCase& reader : cases) {
    CppSQLite3DB holder;
    holder.open(Database().c_str());
    holder.execDML("BEGIN EXCLUSIVE;");
    std::atomic<pid_t> thread{0};
    std::future<bool> read = std::async(std::launch::async, [&] {
      thread = gettid();
      return reader.read();
    });
    EXPECT_TRUE(testwait::WaitUntil([&] { return thread != 0 && ThreadWaits(thread); })) << reader.name;
    EXPECT_LT(ForkTime().count(), 1000) << reader.name;
    holder.execDML("COMMIT;");
    ASSERT_EQ(read.wait_for(testwait::kDeadline), std::future_status::ready) << reader.name;
    EXPECT_TRUE(read.get()) << reader.name;
    if (reader.added) {
      EXPECT_EQ(Query(Database(), std::string("SELECT count(*) FROM t_client_info WHERE client_info_id = '") +
                                      reader.added + "';"),
                std::vector<std::string>{"1"})
          << reader.name;
    }
  }
}

}  // namespace
