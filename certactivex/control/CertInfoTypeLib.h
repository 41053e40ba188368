// The control's type library: its methods with DISPIDs, parameter names and help strings.
#pragma once

#include "platform/com_typelib.h"

namespace certactivex {

const platform::ComTypeLibrary& CertInfoTypeLibrary();

}  // namespace certactivex
