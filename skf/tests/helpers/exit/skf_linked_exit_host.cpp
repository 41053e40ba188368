// An exit host linked against the SKF token library, so that the library and the platform load before
// main, with a library whose destructor takes 600 ms linked after it: threads loop SKF_EnumDev with
// no smart-card service while the main thread or one of the host's threads exits.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "skf/include/tokensuite/skf.h"
#include "testing/exithost/ExitHost.h"

namespace {

// No smart-card service for this process (a socket that never exists), and named objects of its own.
void NoService() {
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/tokensuite-exit-host/pcscd.comm", 1);
    setenv("TOKENSUITE_OBJECT_NAMESPACE", ("skfexit." + std::to_string(getpid())).c_str(), 1);
}

void EnumDev() {
    char names[1024];
    ULONG size = sizeof(names);
    SKF_EnumDev(TRUE, names, &size);
}

}  // namespace

int main(int argc, char** argv) { return testexit::HostMain(argc, argv, {{"EnumDev", NoService, EnumDev}}); }
