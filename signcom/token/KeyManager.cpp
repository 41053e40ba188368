/*
 * Builds an SkfManager, starts its watcher and passes queries on to it, answering 0 or an empty
 * text when it holds none. An insertion makes the watcher re-initialise a toolkit wrapper. On
 * destruction, a manager whose watcher did not stop is moved to a kept list, because the watcher's
 * callback points into it.
 */
#include "signcom/token/KeyManager.h"

#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "signcom/log/DailyLog.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/text/TextUtil.h"
#include "signcom/toolkit/PexoWrap.h"

namespace signcom {

namespace {

void ReinitializeToolkit() { ReinitializeOn(*ToolkitSingleton())(); }

// Managers whose watcher could not be stopped: it may still call into them.
void KeepForWatcher(std::unique_ptr<SkfManager> manager) {
  // Both objects are never freed, so static destruction at exit cannot destroy a manager still in
  // use.
  static std::mutex* lock = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<SkfManager>>;
  std::lock_guard<std::mutex> guard(*lock);
  kept->push_back(std::move(manager));
}

}  // namespace

SkfManager::OnInsert ReinitializeOn(PexoWrap& wrap) {
  // The wrapper is captured by reference and must outlive any watcher that runs this step. The
  // reply is dropped.
  return [&wrap] {
    ResultReply scratch;
    wrap.InitializeToolkit(scratch);
  };
}

KeyManager::KeyManager(const std::string& name, const std::string& dllName, const std::string& moduleDir,
                       SkfManager::OnInsert onInsert)
    : name_(name), dllName_(dllName) {
  try {
    skf_.reset(new SkfManager(name, dllName, moduleDir.empty() ? GetProgramDir() : moduleDir,
                              onInsert ? std::move(onInsert) : SkfManager::OnInsert(&ReinitializeToolkit)));
    // A watcher that fails to start is only logged; the manager still answers queries.
    if (name_ != kNoWatcherName && skf_->IsLoaded() && !skf_->StartListen())
      WriteToLog("KeyManager: no watcher for %s", dllName_.c_str());
  } catch (const std::exception& error) {
    WriteToLog("KeyManager: %s: %s", dllName_.c_str(), error.what());
  }
}

KeyManager::~KeyManager() {
  if (skf_ && !skf_->StopListen(kStopDeadlineMs)) KeepForWatcher(std::move(skf_));
}

int KeyManager::GetKeyListen() { return skf_ ? skf_->GetKeyListen() : 0; }

std::string KeyManager::GetKeySerialNumber() { return skf_ ? skf_->GetKeySerialNumber() : std::string(); }

std::string KeyManager::GetCASupport() { return skf_ ? skf_->GetCASupport() : std::string(); }

}  // namespace signcom
