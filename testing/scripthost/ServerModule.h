// Registration of a server module as the system's registration tool does it.
#pragma once

#include <string>

#include "testing/scripthost/ScriptObject.h"

namespace scripthost {

// export "DllRegisterServer", "DllUnregisterServer", or "DllInstall" with install and the command line
// (UTF-8; null when absent).
ExitCode RunRegistration(const std::string& module, const std::string& exportName, bool install,
                         const std::string* commandLine);

}  // namespace scripthost
