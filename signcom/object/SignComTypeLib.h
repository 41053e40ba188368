// The signing object's type library SignBenchComLib 1.0: ISignCom's 42 methods with their DISPIDs,
// parameter names and help strings, and the class SignCom.
#pragma once

#include "platform/com_typelib.h"

namespace signcom {

const platform::ComTypeLibrary& SignComTypeLibrary();

}  // namespace signcom
