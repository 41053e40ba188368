// The signing COM module as a web page drives it, on the demonstration's simulated token.
#pragma once

#include <string>

namespace suite_demo {

// Registers the module and the fake signing toolkit under folder, starts the fake signing server and
// seal service, runs the page's calls through the script host and checks the time stamp and the
// signature with openssl. True when every step succeeded.
bool RunSignComDemo(const std::string& folder);

}  // namespace suite_demo
