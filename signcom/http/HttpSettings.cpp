#include "signcom/http/HttpSettings.h"

#include <mutex>

namespace signcom {

namespace {

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

HttpSettings& Settings() {
  static HttpSettings settings;
  return settings;
}

}  // namespace

HttpSettings CurrentHttpSettings() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Settings();
}

void SetHttpSettings(const HttpSettings& settings) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Settings() = settings;
}

}  // namespace signcom
