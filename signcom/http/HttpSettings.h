// Settings of the HTTP client (keydefault.conf element Http).
#pragma once

#include <string>

namespace signcom {

struct HttpSettings {
  std::string caPath;             // CAPath: a CA file or folder (ANSI); empty: the system's store
  bool verifyServerCert = true;   // VerifyServerCert: check the peer's certificate and host name (off: 0, no, false)
  long transferTimeoutSeconds = 60;  // TransferTimeout: limit of one whole transfer
};

HttpSettings CurrentHttpSettings();
void SetHttpSettings(const HttpSettings& settings);

}  // namespace signcom
