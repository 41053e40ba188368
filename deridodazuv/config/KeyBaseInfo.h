// One row of t_key_driver_info: a key type and its token library.
#pragma once

#include <string>

#include "platform/export.h"

struct SUITE_EXPORT_CLASS KeyBaseInfo {
  KeyBaseInfo();
  KeyBaseInfo(const KeyBaseInfo& other);
  KeyBaseInfo(KeyBaseInfo&& other) noexcept;
  KeyBaseInfo& operator=(const KeyBaseInfo& other);
  KeyBaseInfo& operator=(KeyBaseInfo&& other) noexcept;
  ~KeyBaseInfo();

  std::string key_driver_id;
  std::string key_factory_name;
  std::string key_name;
  std::string plug_info_id;
  std::string csp_name;
  std::string skf_dll_path;
  std::string pkcs11_dll_path;
  std::string ht_dll_path;
  std::string dir_path;
  int use_dll_type = 0;  // 1 CSP, 2 SKF, 3 PKCS#11, 4 HS vendor interface
  std::string field1;
  std::string field2;
  std::string field3;
};
