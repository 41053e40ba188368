// One SKF token library as the signing object uses it: loads it from the module's folder, walks its
// devices, applications and containers, and watches it for plug events on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "deridodazuv/skfwalker/SkfEntryPoints.h"
#include "deridodazuv/skfwalker/SkfListener.h"
#include "deridodazuv/skfwalker/SkfWalker.h"

namespace signcom {

// The issuer whose certificates make a token count as supported.
inline constexpr char kSupportedCaName[] = "Tarnvale Digital Certificate Authority";

class SkfManager {
 public:
  // Runs on the watcher thread after an insertion, before the matches are posted.
  using OnInsert = std::function<void()>;

  // moduleDir ends in a separator; the library is looked for there first, then by name. It stays
  // loaded for the life of the process.
  SkfManager(std::string name, std::string dllName, const std::string& moduleDir, OnInsert onInsert);
  SkfManager(const SkfManager&) = delete;
  SkfManager& operator=(const SkfManager&) = delete;

  bool IsLoaded() const { return loaded_; }
  // Refills the certificate buffers; the number of certificates read.
  int EnumCertificates();
  // The serial number of the last device that answers, or "".
  std::string GetKeySerialNumber();
  // "yes" when a certificate on a present token is issued by kSupportedCaName, else "no".
  std::string GetCASupport();
  // The last plug event, reset to 0.
  int GetKeyListen() { return lastEvent_.exchange(0); }
  // Starts the watcher: false when not loaded, without SKF_WaitForDevEvent, already watching, or when
  // the thread cannot be made.
  bool StartListen();
  bool IsListening() const { return listener_.Running(); }
  // Stops the watcher through SKF_CancelWaitForDevEvent within deadlineMs; false when the watcher may
  // still run (no cancel entry, or the wait did not end): the manager must then stay alive.
  bool StopListen(uint32_t deadlineMs);
  // Posts the matches among the certificates now on the tokens.
  void NotifyMatches();

  static constexpr size_t kEventNameRoom = 500;

 private:
  void OnDeviceEvent(uint32_t event);

  std::string dllName_;
  HMODULE module_ = nullptr;
  bool loaded_ = false;
  deridodazuv::SkfEntryPoints api_;
  deridodazuv::SkfWalker walker_;
  std::vector<std::vector<BYTE>> certificates_;
  deridodazuv::SkfListener listener_;
  std::atomic<int32_t> lastEvent_{0};
  OnInsert onInsert_;
};

}  // namespace signcom
