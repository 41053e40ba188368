// An exit-host scenario for a COM module: setup registers the module under TOKENSUITE_ROOT (which the
// test sets) and makes one call; each call creates the object of progId, asks GetIDsOfNames for member
// and releases the object.
#pragma once

#include <string>

#include "testing/exithost/ExitHost.h"

namespace testexit {

Scenario ComObjectScenario(const std::string& module, const std::string& progId, const std::string& member);

}  // namespace testexit
