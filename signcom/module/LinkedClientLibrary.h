// The client library's calls as this module links them.
#pragma once

#include "signcom/toolkit/ClientLibrary.h"

namespace signcom {

ClientLibrary LinkedClientLibrary();

}  // namespace signcom
