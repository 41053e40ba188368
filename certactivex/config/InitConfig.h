// Finding keyinfo.conf: beside the control's library, else beside the path registered for its class.
#pragma once

#include <string>

#include "certactivex/config/ConfigFile.h"

namespace certactivex {

// The configuration path beside a module path: cut before the last "libQivoCertActiveX", else before
// the last "QivoCertActiveX" (a path without either is used whole), then "keyinfo.conf".
std::string ConfigPathBeside(const std::string& modulePath);

// Reads the file beside modulePath, then beside the registered InprocServer32 path.
bool InitConfigFrom(ConfigFile* file, const std::string& modulePath);
// The same from the loaded control library ("QivoCertActiveX.dll"), else the host program.
bool InitConfig(ConfigFile* file);

}  // namespace certactivex
