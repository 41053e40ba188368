-- The tables of the certificate project library's configuration database: the three it reads and the
-- three its logger writes. Run with: sqlite3 FILE < schema.sql
CREATE TABLE t_key_driver_info (
  key_driver_id TEXT,
  key_name TEXT,
  key_factory_name TEXT,
  plug_info_id TEXT,
  csp_name TEXT,
  skf_dll_path TEXT,
  pkcs11_dll_path TEXT,
  ht_dll_path TEXT,
  dir_path TEXT,
  use_dll_type INTEGER,
  field1 TEXT,
  field2 TEXT,
  field3 TEXT
);
CREATE TABLE t_root_cert (
  root_cert_id TEXT,
  service_id TEXT,
  update_code TEXT,
  root_cert_name TEXT,
  status TEXT
);
CREATE TABLE t_client_info (
  client_info_id TEXT,
  parent_id INTEGER
);
CREATE TABLE certlog (
  logtime TEXT,
  loglevel TEXT,
  logmoudle TEXT,
  logcontent TEXT
);
CREATE TABLE t_client_err_log (
  client_err_id TEXT PRIMARY KEY,
  err_code TEXT,
  err_desc TEXT,
  func_code_id TEXT,
  client_info_id TEXT,
  create_time TEXT
);
CREATE TABLE t_client_operate_log (
  client_operate_id TEXT PRIMARY KEY,
  operate_type TEXT,
  client_info_id TEXT,
  create_time TEXT,
  operate_desc TEXT
);
