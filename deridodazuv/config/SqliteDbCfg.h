// The configuration tables of the database: key types and root certificates, read into maps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "deridodazuv/config/KeyBaseInfo.h"
#include "deridodazuv/config/RootCertInfo.h"
#include "platform/export.h"

class CppSQLite3Query;

class SUITE_EXPORT_CLASS SqliteDbCfg {
 public:
  SqliteDbCfg();
  SqliteDbCfg(const SqliteDbCfg& other);
  SqliteDbCfg& operator=(const SqliteDbCfg& other);
  ~SqliteDbCfg();

  // Opens the process's database: 0, 2000 when one is held already, or the wrapper's code.
  int InitSqliteDB(const std::string& path);
  // Reads the table into the map (rows are added or replaced, never removed): 0, 2001, or the wrapper's code.
  int LoadKeyBaseData();
  int LoadRootCertData();
  static bool OnLoadKeyBaseData(void* context, CppSQLite3Query& query);
  static bool OnLoadRootCertData(void* context, CppSQLite3Query& query);
  // False with the last error 2002 when no row has the id; out is then untouched.
  bool GetKeyBaseInfoByType(const std::string& keyDriverId, KeyBaseInfo& out);
  bool GetAllBaseInfo(std::vector<KeyBaseInfo>& out);
  bool GetAllRootCertInfo(std::vector<RootCertInfo>& out);
  // Runs the host's SQL; a wrapper failure reaches the caller as CppSQLite3Exception, with the
  // transaction as SQLite leaves it. A transaction left open is the calling thread's until a later call
  // ends it.
  bool execDml(const std::string& sql);
  int GetErrorCode();
  // The name of code, or of the last error when code is 0.
  std::string GetErrorMsg(int code);

 private:
  int lastError_ = 0;
  std::map<std::string, KeyBaseInfo> keyBaseInfos_;
  std::map<std::string, RootCertInfo> rootCertInfos_;
};
