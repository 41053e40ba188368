#include "signcom/http/HttpSettings.h"

#include "signcom/base/ProcessSetting.h"

namespace signcom {

namespace {

ProcessSetting<HttpSettings>& Settings() {
  static ProcessSetting<HttpSettings> settings{HttpSettings()};
  return settings;
}

}  // namespace

HttpSettings CurrentHttpSettings() { return Settings().Get(); }

void SetHttpSettings(const HttpSettings& settings) { Settings().Set(settings); }

}  // namespace signcom
