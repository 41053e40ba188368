/*
 * Loads keydefault.conf into store_ and answers typed questions from it. Init parses the file and
 * then hands the SealService and Http values to their process-wide holders, which other code reads
 * without this object. The getters go through Find, so before a parse they give their defaults.
 * The one-line text file is separate from the store: SetTextFilePath must name it before
 * ReadTextFile or WriteTextFile is called.
 */
#include "signcom/config/ConfigKeyInfoMgr.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/profile.h"
#include "signcom/config/ConfigTextParser.h"
#include "signcom/log/DailyLog.h"
#include "signcom/text/AnsiTexts.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

// More library elements than any file holds; a larger count is a broken file.
constexpr int32_t kMaxKeyCount = 1024;

// One SealService value: the configured text when it has the right shape, else the default.
std::string SealValue(const ConfigKeyInfoMgr& config, const char* attribute, const std::string& fallback,
                      bool (*shapeOk)(const std::string&)) {
  std::optional<ConfigValue> value = config.Find("SealService", attribute);
  if (!value) return fallback;
  if (shapeOk(value->text)) return value->text;
  // Only the attribute name is logged; the rejected value, which may be a key, stays out of the
  // line.
  WriteToLog("keydefault.conf SealService %s has the wrong shape, the default stays", attribute);
  return fallback;
}

}  // namespace

bool ConfigKeyInfoMgr::Init() { return Init(GetProgramDir()); }

bool ConfigKeyInfoMgr::Init(const std::string& folder) {
  bool ok = Parse(folder + "keydefault.conf");
  if (!ok) WriteToLog("Initionlize ConfigKeyInfoMgr Config Error");
  // Both settings are put in force even after a failed parse: elements completed before the error
  // count, and anything absent falls back to its default.
  SetSealServiceKeys(GetSealServiceKeys());
  SetHttpSettings(GetHttpSettings());
  return ok;
}

bool ConfigKeyInfoMgr::Parse(const std::string& path) {
  // Emptied before the file is opened, so a missing file leaves an empty store and not the values
  // of an earlier parse.
  store_.clear();
  std::ifstream file(HostPathOfAnsi(path), std::ios::binary);
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ConfigTextParser::Parse(text, store_);
}

// Gives a copy of the value. An attribute written as "" is found with an empty text, while nullopt
// means that the element or the attribute is absent.
std::optional<ConfigValue> ConfigKeyInfoMgr::Find(const std::string& element, const std::string& attribute) const {
  auto found = store_.find(element);
  if (found == store_.end()) return std::nullopt;
  auto value = found->second.find(attribute);
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

// The default stands in only for an absent attribute; one that is present but empty gives an empty
// text.
std::string ConfigKeyInfoMgr::GetValue(const std::string& element, const std::string& attribute,
                                       const std::string& defaultValue) const {
  std::optional<ConfigValue> value = Find(element, attribute);
  return value ? value->text : defaultValue;
}

bool ConfigKeyInfoMgr::GetKeyInfoList(std::vector<KeyInfoEntry>& list) const {
  std::optional<ConfigValue> count = Find("KeyCount", "count");
  if (!count || count->number == 0) return false;
  // Tested before the loop, so a refused count adds nothing to list. The number is the leading
  // integer of the text, capped at the int32_t range, so an overlong count also ends here.
  if (count->number > kMaxKeyCount) {
    WriteToLog("keydefault.conf KeyCount count %d is above %d", count->number, kMaxKeyCount);
    return false;
  }
  // Entries are appended and list is not cleared first. A missing KeyInfo element still adds an
  // entry of empty texts: with count 3 and no KeyInfo_2, three entries are added and the second is
  // blank.
  for (int32_t n = 1; n <= count->number; ++n) {
    std::string element = "KeyInfo_" + std::to_string(n);
    list.push_back({GetValue(element, "keyTypeName", ""), GetValue(element, "keyDllName", ""),
                    GetValue(element, "interfaceType", "")});
  }
  return true;
}

bool ConfigKeyInfoMgr::IsKnownSkfDll(const std::string& dllName) const {
  std::vector<KeyInfoEntry> list;
  if (!GetKeyInfoList(list)) return false;
  for (const KeyInfoEntry& entry : list)
    if (entry.keyDllName == dllName && entry.interfaceType == "SKF") return true;
  return false;
}

std::string ConfigKeyInfoMgr::GetDigestAlg() const { return GetValue("Pexa", "DigestALG", ""); }
std::string ConfigKeyInfoMgr::GetToken() const { return GetValue("Custom", "Token", ""); }
std::string ConfigKeyInfoMgr::GetImageConvert() const { return GetValue("Custom", "imageConvert", ""); }

// An absent and an empty message both select the built-in text, which is returned without
// conversion; only the configured text goes through Utf8ToAnsi.
std::string ConfigKeyInfoMgr::GetPexoInitErr() const {
  std::string text = GetValue("ComErr", "PexoInitErr", "");
  return text.empty() ? std::string(kTextToolkitInitialising) : Utf8ToAnsi(text.c_str());
}

// Each value is judged on its own, so one of the wrong shape falls back without affecting the
// other three.
SealServiceKeys ConfigKeyInfoMgr::GetSealServiceKeys() const {
  SealServiceKeys defaults = DefaultSealServiceKeys();
  return SealServiceKeys{SealValue(*this, "aesKey", defaults.aesKey, IsSealKeyShape),
                         SealValue(*this, "aesIv", defaults.aesIv, IsSealKeyShape),
                         SealValue(*this, "requestKey", defaults.requestKey, IsSealKeyShape),
                         SealValue(*this, "serialNum", defaults.serialNum, IsSerialNumShape)};
}

HttpSettings ConfigKeyInfoMgr::GetHttpSettings() const {
  // Starts from the defaults of HttpSettings; the switch and the time limit are changed only when
  // their attributes are present.
  HttpSettings settings;
  settings.caPath = GetValue("Http", "CAPath", "");
  if (std::optional<ConfigValue> verify = Find("Http", "VerifyServerCert"))
    settings.verifyServerCert = !platform::IsSwitchOff(verify->text);
  if (std::optional<ConfigValue> limit = Find("Http", "TransferTimeout")) {
    // "90" and "90s" both give 90 seconds, while "0", "-5" or "abc" keep the default and are
    // logged.
    if (limit->number > 0)
      settings.transferTimeoutSeconds = limit->number;
    else
      WriteToLog("keydefault.conf Http TransferTimeout is not a positive number, the default stays");
  }
  return settings;
}

bool ConfigKeyInfoMgr::SetTextFilePath(const std::string& path) {
  textFilePath_ = path;
  return true;
}

std::string ConfigKeyInfoMgr::ReadTextFile() const {
  std::ifstream file(HostPathOfAnsi(textFilePath_), std::ios::binary);
  if (!file) {
    WriteToLog("cur config is not exist file path : %s", textFilePath_.c_str());
    return std::string();
  }
  std::string line;
  std::getline(file, line);
  // The file is written with Windows line ends.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool ConfigKeyInfoMgr::WriteTextFile(const std::string& text) const {
  std::FILE* file = std::fopen(HostPathOfAnsi(textFilePath_).c_str(), "wb");
  if (!file) {
    WriteToLog("%s,file path : %s", kTextWriteConfigOpenFailed, textFilePath_.c_str());
    return false;
  }
  // ReadTextFile strips this line end again, so a text without line breaks of its own comes back
  // as it was written.
  std::string content = text + "\r\n";
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // Buffered bytes may fail to reach the file only at the flush, so its result counts too. It
  // stands left of && so that it runs even after a short write.
  ok = std::fflush(file) == 0 && ok;
  std::fclose(file);
  return ok;
}

}  // namespace signcom
