// A library whose destructor function takes 600 ms, as other libraries' clean-up at exit does: loaded
// before and after a library under test, it keeps the process in exit while the host's threads run.
#include <time.h>

namespace {

__attribute__((destructor)) void SlowFini() {
  timespec pause{0, 600 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace
