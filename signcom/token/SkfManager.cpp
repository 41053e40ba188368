/*
 * Loads a token library and uses it from two sides: queries on the caller's thread and plug events
 * on the watcher's. An event is stored for GetKeyListen, then an insertion runs its step, and last
 * the certificates found are matched against the shared list. The serial number query and the
 * watcher need loaded_, which requires both the library and its ConnectDev entry.
 */
#include "signcom/token/SkfManager.h"

#include <cstring>
#include <memory>

#include "certificate/object/Certificate.h"
#include "platform/module.h"
#include "signcom/text/TextUtil.h"
#include "signcom/token/MatchList.h"

namespace signcom {

namespace {

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

HMODULE LoadTokenLibrary(const std::string& moduleDir, const std::string& dllName) {
  // With this flag the library's own dependencies are looked for in its folder too.
  HMODULE module = LoadLibraryExW(AnsiToWide(moduleDir + dllName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module ? module : LoadLibraryA(dllName.c_str());
}

}  // namespace

SkfManager::SkfManager(std::string, std::string dllName, const std::string& moduleDir, OnInsert onInsert)
    : dllName_(std::move(dllName)),
      walker_(api_, loaded_, deridodazuv::SkfWalker::DeviceQuery::kPresentOnly),
      onInsert_(std::move(onInsert)) {
  module_ = LoadTokenLibrary(moduleDir, dllName_);
  if (!module_) return;
  api_.Bind(module_);
  loaded_ = api_.ConnectDev != nullptr;
}

int SkfManager::EnumCertificates() { return walker_.CollectCertData(certificates_); }

std::string SkfManager::GetKeySerialNumber() {
  std::string serial;
  if (!loaded_ || !api_.GetDevInfo) return serial;
  std::vector<DEVHANDLE> devices;
  walker_.GetDevHandleList(devices);
  for (DEVHANDLE device : devices) {
    DEVINFO info;
    // Cleared for each device, so nothing from the device before is left in it.
    memset(&info, 0, sizeof info);
    // SKF calls answer 0 for success; a device that fails leaves the serial found earlier in
    // place.
    if (api_.GetDevInfo(device, &info) == 0)
      serial = deridodazuv::SkfWalker::FieldText(info.SerialNumber, sizeof info.SerialNumber);
  }
  walker_.CloseDevHandleList(devices);
  return serial;
}

std::string SkfManager::GetCASupport() {
  std::vector<std::unique_ptr<CCertificate>> certificates;
  walker_.CollectCertificates(certificates);
  bool supported = false;
  for (auto& certificate : certificates)
    if (WideToAnsi(Text(certificate->GetIssuerName())) == kSupportedCaName) supported = true;
  return supported ? "yes" : "no";
}

bool SkfManager::StartListen() {
  if (!loaded_ || listener_.Running()) return false;
  // The callback captures this, so the manager must not be destroyed while the watcher runs.
  auto started = listener_.Start(
      api_, kEventNameRoom, [this](ULONG event, const std::string&) { OnDeviceEvent(event); }, true);
  return started == deridodazuv::SkfListener::StartResult::kStarted;
}

bool SkfManager::StopListen(uint32_t deadlineMs) {
  if (!listener_.Running()) return true;
  // Without the cancel entry the watcher's wait cannot be ended, so no stop is tried.
  if (!api_.CancelWaitForDevEvent) return false;
  return listener_.Stop(deadlineMs) == deridodazuv::SkfListener::StopResult::kStopped;
}

void SkfManager::OnDeviceEvent(uint32_t event) {
  // Stored first, so GetKeyListen sees the event while the slower steps below still run. A newer
  // event replaces one not yet read.
  lastEvent_.exchange(static_cast<int32_t>(event));
  if (event == 1 && onInsert_) onInsert_();
  NotifyMatches();
}

void SkfManager::NotifyMatches() {
  MatchState state = CopyMatchState();
  // An empty list ends the pass before any device is touched.
  if (state.names.empty()) return;
  if (EnumCertificates() == 0) return;
  std::vector<std::unique_ptr<CCertificate>> loadedCerts;
  for (const std::vector<BYTE>& buffer : certificates_)
    loadedCerts.emplace_back(new CCertificate(buffer.data(), static_cast<DWORD>(buffer.size()), nullptr));
  certificates_.clear();
  for (auto& certificate : loadedCerts) NotifyMatchedCertificate(*certificate, state);
}

}  // namespace signcom
