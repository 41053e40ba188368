#include "signcom/http/HttpSettings.h"

#include "signcom/base/ProcessSetting.h"

namespace signcom {

namespace {

// Never destroyed: threads may still make transfers while the process exits.
ProcessSetting<HttpSettings>& Settings() {
  static ProcessSetting<HttpSettings>* const settings = new ProcessSetting<HttpSettings>(HttpSettings());
  return *settings;
}

}  // namespace

HttpSettings CurrentHttpSettings() { return Settings().Get(); }

void SetHttpSettings(const HttpSettings& settings) { Settings().Set(settings); }

}  // namespace signcom
