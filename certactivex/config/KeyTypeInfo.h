// The key-type records of keyinfo.conf: one enabled block, and the record a key object is made from.
#pragma once

#include <string>

namespace certactivex {

struct KeyConfigEntry {
  std::string keyTypeName;
  std::string keyDllName;
  int interfaceType = 0;
  std::string regeditCsp;
};

// Library slots by interface type: 1 CSP, 2 SKF, 3 PKCS#11, 4 HS vendor.
enum InterfaceType { kCspInterface = 1, kSkfInterface = 2, kPkcs11Interface = 3, kHsInterface = 4 };

struct KeyTypeInfo {
  std::string keyId;  // 1-based position among the enabled blocks
  std::string factoryName;
  std::string keyTypeName;
  std::string cspDll, skfDll, pkcs11Dll, hsDll;
  int interfaceType = 0;  // 0: empty record
  std::string regeditCsp;

  // The library name of the record's interface type; empty for other types.
  std::string DllForInterface() const;
};

}  // namespace certactivex
