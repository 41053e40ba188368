/*
 * Holds a process-wide configuration and answers which key types are enabled in it. Loading fills
 * file_; each lookup builds a fresh list of the enabled blocks from it and picks a record from
 * that list by name. lock_ guards file_ while it is loaded or read, and results are copies, so
 * callers use them without the lock.
 */
#include "certactivex/config/ConfigHolder.h"

#include <cstdlib>
#include <map>

#include "certactivex/config/InitConfig.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "platform/window.h"

namespace certactivex {

namespace {

const char kBlockPrefix[] = "KeyInfo_";

// n of a block named "KeyInfo_<n>" as "KeyInfo_%d" prints it, else 0.
long BlockNumber(const std::string& name) {
  if (name.compare(0, sizeof kBlockPrefix - 1, kBlockPrefix) != 0) return 0;
  std::string digits = name.substr(sizeof kBlockPrefix - 1);
  // %d prints no leading zero, so "KeyInfo_01" is not block 1; the limit of 10 digits keeps the
  // value within long long.
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  long long n = std::atoll(digits.c_str());
  return n <= 0x7FFFFFFF ? static_cast<long>(n) : 0;
}

}  // namespace

// Never destroyed: threads may still read the configuration while the process exits.
ConfigHolder& ConfigHolder::Instance() {
  static ConfigHolder* const holder = new ConfigHolder;
  return *holder;
}

// The caller must hold lock_, since file_ is refilled here.
bool ConfigHolder::InitLocked() {
  initialized_ = InitConfig(&file_);
  if (!initialized_) MessageBoxA(nullptr, "initialize config false!", "", MB_OK);
  return initialized_;
}

bool ConfigHolder::Init() {
  std::lock_guard<std::mutex> guard(lock_);
  return InitLocked();
}

KeyTypeInfo ConfigHolder::InitAndFind(const std::string& keyTypeName) {
  std::lock_guard<std::mutex> guard(lock_);
  // Loading and searching share one hold of lock_, so no other load can come between them. A
  // failed load does not stop the search, which then runs over what file_ holds.
  InitLocked();
  deridodazuv::WriteDebugLog("[InitUsbKey] keytype : %s", keyTypeName.c_str());
  std::vector<KeyConfigEntry> list;
  EnabledEntries(file_, &list);
  return RecordOf(list, keyTypeName);
}

bool ConfigHolder::GetKeyInfoConfigList(std::vector<KeyConfigEntry>* list) {
  std::lock_guard<std::mutex> guard(lock_);
  return EnabledEntries(file_, list);
}

KeyTypeInfo ConfigHolder::FindKeyType(const std::string& keyTypeName) {
  std::vector<KeyConfigEntry> list;
  // GetKeyInfoConfigList takes lock_ itself, so it must not be held here: a std::mutex cannot be
  // locked twice by one thread.
  GetKeyInfoConfigList(&list);
  return RecordOf(list, keyTypeName);
}

bool ConfigHolder::EnabledEntries(const ConfigFile& file, std::vector<KeyConfigEntry>* list) {
  list->clear();
  long count = file.GetNumber("KeyCount", "count", 0);
  deridodazuv::WriteDebugLog("[GetKeyInfoConfigList] count : %d", static_cast<int>(count));
  if (count == 0) return false;
  // Blocks 1 ... count in order; only blocks that exist can be enabled.
  std::map<long, const ConfigFile::Settings*> numbered;
  // Going through the existing blocks, not the numbers up to count, keeps a huge count cheap; the
  // ordered map then puts 2 before 10.
  for (const auto& block : file.Blocks()) {
    long n = BlockNumber(block.first);
    if (n >= 1 && n <= count) numbered[n] = &block.second;
  }
  for (const auto& block : numbered) {
    std::string name = kBlockPrefix + std::to_string(block.first);
    if (file.GetNumber(name, "state", 0) == 0) continue;
    KeyConfigEntry entry;
    entry.keyTypeName = file.GetText(name, "keyTypeName", "");
    entry.keyDllName = file.GetText(name, "keyDllName", "");
    entry.regeditCsp = file.GetText(name, "regeditCsp", "");
    long type = file.GetNumber(name, "interfaceType", 0);
    // A number too large for an int becomes -1 instead of being cut short: 3000000000, where long
    // can hold it, gives -1.
    entry.interfaceType = type > 0x7FFFFFFF || type < -0x7FFFFFFF ? -1 : static_cast<int>(type);
    list->push_back(entry);
  }
  return true;
}

KeyTypeInfo ConfigHolder::RecordOf(const std::vector<KeyConfigEntry>& list, const std::string& keyTypeName) {
  KeyTypeInfo record;
  for (size_t i = 0; i < list.size(); ++i) {
    const KeyConfigEntry& entry = list[i];
    if (entry.keyTypeName != keyTypeName) continue;
    // The id is the place among the enabled entries, not the block number: with KeyInfo_1
    // disabled, a match on KeyInfo_2 gets "1". The first match wins, and without one the default
    // record is returned.
    record.keyId = std::to_string(i + 1);
    record.keyTypeName = entry.keyTypeName;
    record.interfaceType = entry.interfaceType;
    record.regeditCsp = entry.regeditCsp;
    switch (entry.interfaceType) {
      case kCspInterface: record.cspDll = entry.keyDllName; break;
      case kSkfInterface: record.skfDll = entry.keyDllName; break;
      case kPkcs11Interface: record.pkcs11Dll = entry.keyDllName; break;
      case kHsInterface: record.hsDll = entry.keyDllName; break;
      default: break;
    }
    break;
  }
  return record;
}

}  // namespace certactivex
