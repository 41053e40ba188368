// The values shared with the seal-picture web service. keydefault.conf may replace the defaults
// (element SealService); a value of the wrong shape keeps the default.
#pragma once

#include <string>

namespace signcom {

struct SealServiceKeys {
  std::string aesKey;      // 16 bytes: the cipher key of the service's texts
  std::string aesIv;       // 16 bytes: the initialisation vector
  std::string requestKey;  // 16 bytes: the key of the "defaultvar:" header
  std::string serialNum;   // 14 decimal digits and 3 capital letters: the client serial number
};

SealServiceKeys DefaultSealServiceKeys();
// The keys in use (the defaults until set).
SealServiceKeys CurrentSealServiceKeys();
void SetSealServiceKeys(const SealServiceKeys& keys);

bool IsSealKeyShape(const std::string& value);     // exactly 16 bytes
bool IsSerialNumShape(const std::string& value);   // 14 digits, then 3 of A-Z

}  // namespace signcom
