/*
 * Loads key types and root certificates from the configuration database into two maps and answers
 * lookups from those maps alone. A load passes its SQL, a static callback and the object itself to
 * RunLoad; the callback gets the query and ReadRows stores each row under its id. Failures are
 * kept in lastError_, which an open or a load clears first. A database must be open before a load,
 * but another object's open serves as well, since the connection belongs to the process.
 */
#include "deridodazuv/config/SqliteDbCfg.h"

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/certdb/CppSQLite3Query.h"
#include "deridodazuv/config/ConfigDbConnection.h"
#include "deridodazuv/errors/ErrorCode.h"

using deridodazuv::ConfigDbConnection;

namespace {

const char kKeyBaseQuery[] =
    "SELECT key_driver_id,key_name,key_factory_name,plug_info_id,csp_name,skf_dll_path,pkcs11_dll_path,"
    "ht_dll_path,dir_path,use_dll_type,field1,field2,field3 FROM t_key_driver_info;";
// Columns are read by name, so their order in the table does not matter.
const char kRootCertQuery[] = "SELECT * FROM t_root_cert;";

// The text columns of a key-type row and where they go; key_name is read apart (UTF-8 to ANSI).
struct KeyColumn {
  const char* name;
  // A pointer to member lets one loop fill the fields; a further text column needs just a table
  // entry and its name in the query.
  std::string KeyBaseInfo::*field;
};
const KeyColumn kKeyColumns[] = {
    {"key_driver_id", &KeyBaseInfo::key_driver_id},     {"key_factory_name", &KeyBaseInfo::key_factory_name},
    {"plug_info_id", &KeyBaseInfo::plug_info_id},       {"csp_name", &KeyBaseInfo::csp_name},
    {"skf_dll_path", &KeyBaseInfo::skf_dll_path},       {"pkcs11_dll_path", &KeyBaseInfo::pkcs11_dll_path},
    {"ht_dll_path", &KeyBaseInfo::ht_dll_path},         {"dir_path", &KeyBaseInfo::dir_path},
    {"field1", &KeyBaseInfo::field1},                   {"field2", &KeyBaseInfo::field2},
    {"field3", &KeyBaseInfo::field3},
};

struct RootColumn {
  const char* name;
  std::string RootCertInfo::*field;
};
const RootColumn kRootColumns[] = {
    {"root_cert_id", &RootCertInfo::root_cert_id},     {"service_id", &RootCertInfo::service_id},
    {"update_code", &RootCertInfo::update_code},       {"root_cert_name", &RootCertInfo::root_cert_name},
    {"status", &RootCertInfo::status},
};

KeyBaseInfo ReadKeyRow(const CppSQLite3Query& query) {
  KeyBaseInfo row{};
  for (const KeyColumn& column : kKeyColumns) row.*column.field = query.getStringField(column.name, "");
  row.key_name = deridodazuv::Utf8ToAnsi(query.getStringField("key_name", ""));
  row.use_dll_type = query.getIntField("use_dll_type", 0);
  return row;
}

RootCertInfo ReadRootRow(const CppSQLite3Query& query) {
  RootCertInfo row{};
  for (const RootColumn& column : kRootColumns) row.*column.field = query.getStringField(column.name, "");
  return row;
}

// Reads every row into map under its id; false after a failure, with the wrapper's code in *error.
template <typename Row, typename Read>
bool ReadRows(CppSQLite3Query& query, std::map<std::string, Row>& map, std::string Row::*id, Read read, int* error) {
  try {
    while (!query.eof()) {
      Row row = read(query);
      // Of two rows with the same id the later one wins, and a repeated load refreshes entries in
      // place. Rows stored before a failure stay in the map.
      map[row.*id] = row;
      query.nextRow();
    }
    query.finalize();
    return true;
  } catch (const CppSQLite3Exception& e) {
    // A code outside the range is dropped here; the false result still reports the failure.
    if (deridodazuv::InErrorRange(e.errorCode())) *error = e.errorCode();
  } catch (...) {
  }
  return false;
}

// The wrapper's code as the last error, when an ErrorCode can hold it; 1000 when none is left.
void SetWrapperError(int* lastError, int code) {
  if (deridodazuv::InErrorRange(code)) *lastError = code;
  // A code the row reader stored earlier survives. Only a value that is still 0 becomes 1000, so a
  // caught failure is never returned as success.
  if (*lastError == 0) *lastError = CPPSQLITE_ERROR;
}

// lastError points at the same lastError_ that the callback writes through context, so a code set
// while reading rows is visible here. Exceptions of other types pass through to the caller.
int RunLoad(int* lastError, const char* sql, bool (*callback)(void*, CppSQLite3Query&), void* context) {
  *lastError = 0;
  try {
    if (!ConfigDbConnection::Instance().ExecQuery(sql, callback, context)) *lastError = deridodazuv::ERR_LOAD_KEY_CFG;
  } catch (const CppSQLite3Exception& e) {
    SetWrapperError(lastError, e.errorCode());
  }
  return *lastError;
}

}  // namespace

// A copy takes the loaded maps and the last error with it; both objects go on using the one
// connection.
SqliteDbCfg::SqliteDbCfg() = default;
SqliteDbCfg::SqliteDbCfg(const SqliteDbCfg& other) = default;
SqliteDbCfg& SqliteDbCfg::operator=(const SqliteDbCfg& other) = default;
SqliteDbCfg::~SqliteDbCfg() = default;

int SqliteDbCfg::InitSqliteDB(const std::string& path) {
  lastError_ = 0;
  try {
    if (!ConfigDbConnection::Instance().Open(path)) lastError_ = deridodazuv::ERR_INIT_SQLITE;
  } catch (const CppSQLite3Exception& e) {
    SetWrapperError(&lastError_, e.errorCode());
  }
  return lastError_;
}

int SqliteDbCfg::LoadKeyBaseData() { return RunLoad(&lastError_, kKeyBaseQuery, &SqliteDbCfg::OnLoadKeyBaseData, this); }

int SqliteDbCfg::LoadRootCertData() {
  return RunLoad(&lastError_, kRootCertQuery, &SqliteDbCfg::OnLoadRootCertData, this);
}

bool SqliteDbCfg::OnLoadKeyBaseData(void* context, CppSQLite3Query& query) {
  auto* self = static_cast<SqliteDbCfg*>(context);
  // The context comes back as an untyped pointer; a null one ends the load before the query is
  // read.
  if (!self) return false;
  return ReadRows(query, self->keyBaseInfos_, &KeyBaseInfo::key_driver_id, ReadKeyRow, &self->lastError_);
}

bool SqliteDbCfg::OnLoadRootCertData(void* context, CppSQLite3Query& query) {
  auto* self = static_cast<SqliteDbCfg*>(context);
  if (!self) return false;
  return ReadRows(query, self->rootCertInfos_, &RootCertInfo::root_cert_id, ReadRootRow, &self->lastError_);
}

bool SqliteDbCfg::GetKeyBaseInfoByType(const std::string& keyDriverId, KeyBaseInfo& out) {
  // Searches only what LoadKeyBaseData has read so far. A hit leaves lastError_ as it was, so the
  // return value tells the outcome.
  auto it = keyBaseInfos_.find(keyDriverId);
  if (it == keyBaseInfos_.end()) {
    lastError_ = deridodazuv::ERR_FIND_KEY_TYPE;
    return false;
  }
  out = it->second;
  return true;
}

bool SqliteDbCfg::GetAllBaseInfo(std::vector<KeyBaseInfo>& out) {
  // Appends in ascending id order without clearing out, so a vector that holds 2 entries has 5
  // after 3 loaded rows. An empty map also gives true.
  for (const auto& entry : keyBaseInfos_) out.push_back(entry.second);
  return true;
}

bool SqliteDbCfg::GetAllRootCertInfo(std::vector<RootCertInfo>& out) {
  for (const auto& entry : rootCertInfos_) out.push_back(entry.second);
  return true;
}

// Does not touch lastError_; failures show in the result or the exception.
bool SqliteDbCfg::execDml(const std::string& sql) { return ConfigDbConnection::Instance().ExecDml(sql); }

int SqliteDbCfg::GetErrorCode() { return lastError_; }

std::string SqliteDbCfg::GetErrorMsg(int code) {
  return deridodazuv::GetErrorMsg(code == 0 ? lastError_ : code);
}
