// The server's local settings from "keydefault.conf" beside its module, and the one-line text file
// that holds the toolkit's initialisation parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/config/ConfigStore.h"
#include "signcom/config/KeyInfoEntry.h"
#include "signcom/http/HttpSettings.h"

namespace signcom {

class ConfigKeyInfoMgr {
 public:
  // Parses keydefault.conf in the module's folder and puts its SealService and Http settings in force;
  // a failure is logged and keeps what was read before it.
  bool Init();
  // The same with keydefault.conf in folder (ending in a separator).
  bool Init(const std::string& folder);
  // Reads the file at path (ANSI) into the store, which it empties first.
  bool Parse(const std::string& path);

  std::optional<ConfigValue> Find(const std::string& element, const std::string& attribute) const;
  std::string GetValue(const std::string& element, const std::string& attribute,
                       const std::string& defaultValue) const;
  // One entry per "KeyInfo_<n>", n = 1 .. KeyCount/count; false when the count is missing or 0.
  bool GetKeyInfoList(std::vector<KeyInfoEntry>& list) const;
  // A listed library of that exact name with the interface type "SKF".
  bool IsKnownSkfDll(const std::string& dllName) const;
  std::string GetDigestAlg() const;
  std::string GetToken() const;
  std::string GetImageConvert() const;
  // ComErr/PexoInitErr (UTF-8 in the file) in the ANSI code page, or the built-in message.
  std::string GetPexoInitErr() const;
  // SealService values of the right shape over the built-in ones; others are logged and not used.
  SealServiceKeys GetSealServiceKeys() const;
  HttpSettings GetHttpSettings() const;

  bool SetTextFilePath(const std::string& path);
  // The first line of the text file; empty (and a log line) when it cannot be opened.
  std::string ReadTextFile() const;
  // Replaces the text file with text and a line end; false (and a log line) when it cannot be opened.
  bool WriteTextFile(const std::string& text) const;

 private:
  ConfigStore store_;
  std::string textFilePath_;
};

}  // namespace signcom
