// The fuzzer's start for targets that read files: their configuration root exists before the first
// input.
#include "common/temp_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::TempRoot();
  return 0;
}
