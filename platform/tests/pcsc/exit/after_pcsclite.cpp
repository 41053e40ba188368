// Loaded by the exit host after the PC/SC library and pcsclite, and linked to neither: the loader runs
// the destructor functions of unrelated libraries in the order it loaded them, so this one runs after
// pcsclite's at exit, and runs the check the host handed it then.
namespace {

void (*g_check)() = nullptr;

__attribute__((destructor)) void RunCheckAfterPcsclite() {
  if (g_check) g_check();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void AfterPcscliteRun(void (*check)()) { g_check = check; }
