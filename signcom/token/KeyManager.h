// A token library of the signing object under its manager name: owns the SkfManager and starts its
// watcher unless the name is "TarnOxbry".
#pragma once

#include <memory>
#include <string>

#include "signcom/token/SkfManager.h"

namespace signcom {

class PexoWrap;

// The insertion step of the watcher: re-initialises the wrapper's toolkit under its toolkit lock.
SkfManager::OnInsert ReinitializeOn(PexoWrap& wrap);

class KeyManager {
 public:
  // The manager name that has no watcher.
  static constexpr char kNoWatcherName[] = "TarnOxbry";
  // How long the destructor waits for its watcher to end.
  static constexpr uint32_t kStopDeadlineMs = 2000;

  // moduleDir: the folder the library is looked for in first (the module's own folder when empty).
  // onInsert: run by the watcher after an insertion (re-initialises the process-wide toolkit when null).
  KeyManager(const std::string& name, const std::string& dllName, const std::string& moduleDir = "",
             SkfManager::OnInsert onInsert = nullptr);
  // Stops the watcher; one that may still run keeps its SkfManager for the life of the process.
  ~KeyManager();
  KeyManager(const KeyManager&) = delete;
  KeyManager& operator=(const KeyManager&) = delete;

  int GetKeyListen();
  std::string GetKeySerialNumber();
  std::string GetCASupport();

  const std::string& Name() const { return name_; }
  const std::string& DllName() const { return dllName_; }
  SkfManager* Skf() { return skf_.get(); }

 private:
  std::string name_;
  std::string dllName_;
  std::unique_ptr<SkfManager> skf_;
};

}  // namespace signcom
