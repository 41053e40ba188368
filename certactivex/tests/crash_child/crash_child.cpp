// A host that holds a control object and then dereferences null. It sets its own SIGSEGV handler
// first, which leaves "host.marker" in the current folder when it runs; it prints its thread id.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "certactivex/control/CertInfoIds.h"
#include "platform/kernel.h"

namespace {

void HostHandler(int) {
  int fd = open("host.marker", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
  signal(SIGSEGV, SIG_DFL);
}

// A plain store through the null pointer, not caught by the sanitizers' checks.
__attribute__((noinline, no_sanitize("address", "undefined"))) void StoreThrough(int* volatile* where) { **where = 1; }

int* volatile g_nowhere = nullptr;

}  // namespace

int main() {
  signal(SIGSEGV, HostHandler);
  if (FAILED(CoInitialize(nullptr))) return 2;
  IDispatch* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CertInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object))))
    return 3;
  std::printf("%u\n", GetCurrentThreadId());
  std::fflush(stdout);
  StoreThrough(&g_nowhere);
  object->Release();
  return 0;
}
