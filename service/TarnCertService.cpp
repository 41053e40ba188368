// Program entry: single instance, install and remove switches, or the service itself.
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/kernel.h"
#include "platform/winsvc.h"
#include "platform/wtsapi.h"
#include "service/CTarnCertService.h"
#include "service/ModulePath.h"
#include "service/ServiceIdentity.h"
#include "service/ServiceInstaller.h"
#include "service/ServiceLog.h"

namespace {

// Ignores case by comparing upcased units, so Install and INSTALL both match install.
bool SameWord(const std::u16string& text, const std::u16string& word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (platform::UpcaseUnit(text[i]) != platform::UpcaseUnit(word[i])) return false;
  return true;
}

// Publishes the service object for the static callbacks, then hands this thread to the dispatcher,
// which returns once the service has stopped.
void RunService() {
  try {
    auto service = std::make_unique<CTarnCertService>();
    CServiceBase::SetInstance(service.get());
    // The table takes a pointer to writable text, so the name is copied into a local that outlives
    // the dispatcher call.
    std::u16string name = SERVICE_NAME;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &CServiceBase::ServiceEntryPoint}, {nullptr, nullptr}};
    // On Windows this fails when the program is started by hand instead of by the service control
    // manager.
    if (!StartServiceCtrlDispatcherW(table)) {
      DWORD error = GetLastError();
      WCHAR code[256];
      FormatHexCode(error, code);
      OutputDebugStringW(code);
      SERVICE_LOG("RunInternal error, err code : %s", error);
      SERVICE_LOG(platform::WideToMultiByte(CP_ACP, u"服务运行失败"), 0);
    }
    // Cleared while the object still exists, so that a later control finds null and not a
    // destroyed service.
    CServiceBase::SetInstance(nullptr);
  } catch (const ServiceError& error) {
    SERVICE_LOG("RunInternal error, err code : %s", error.code);
  } catch (...) {
    CServiceBase::SetInstance(nullptr);
  }
}

// Removes an earlier entry first, because creating a service under an existing name fails. The
// description needs a second step, since CreateServiceW has no parameter for it.
void InstallService() {
  RemoveServiceEntry();
  CreateServiceEntry();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceW(manager, SERVICE_NAME, SERVICE_CHANGE_CONFIG) : nullptr;
  if (service) {
    std::u16string description = SERVICE_DESCRIPTION;
    SERVICE_DESCRIPTIONW info{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info);
    CloseServiceHandle(service);
  }
  if (manager) CloseServiceHandle(manager);
  SERVICE_LOG("Service:_tmain install", 0);
}

}  // namespace

int _tmain(int argc, char16_t** argv) {
  // As on Windows, the name is local to the caller's session: the service (session 0) and an
  // installer run from a login session do not see each other's mutex.
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  std::u16string mutexName = SERVICE_NAME;
  // Session 2 gives Session\2\TarnCertComService, while session 0 keeps the plain name.
  if (session != 0) mutexName = u"Session\\" + platform::MultiByteToWide(CP_UTF8, std::to_string(session)) + u"\\" + mutexName;
  HANDLE instance = CreateMutexW(nullptr, TRUE, mutexName.c_str());
  // CreateMutexW also returns a handle when the name exists, so only the last error, read at once,
  // tells the two cases apart. The handle stays open to hold the name for the whole run.
  if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) {
    SERVICE_LOG("TarnCertComService server had exist", 0);
    return 0;
  }
  // Comes after the mutex check because it empties the log file, which an instance in the same
  // session may be writing.
  InitLog();
  std::u16string first = argc > 1 ? argv[1] : u"";
  // No argument, or one without a leading dash or slash, means a service run. An unknown switch
  // does nothing.
  if (first.empty() || (first[0] != u'-' && first[0] != u'/')) {
    RunService();
    return 0;
  }
  std::u16string word = first.substr(1);
  if (SameWord(word, u"install")) {
    InstallService();
  } else if (SameWord(word, u"remove")) {
    RemoveServiceEntry();
    SERVICE_LOG("Service:_tmain remove", 0);
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    std::vector<std::u16string> wide;
    for (int i = 0; i < argc; ++i) wide.push_back(platform::MultiByteToWide(CP_UTF8, argv[i]));
    // Pointers are taken only after the last push_back, since growth of the vector could move the
    // strings and leave earlier pointers dangling.
    std::vector<char16_t*> pointers;
    for (auto& arg : wide) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return _tmain(argc, pointers.data());
  } catch (...) {
    return 0;
  }
}
