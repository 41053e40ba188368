/*
 * Asks a function looked up at run time in ieframe.dll and keeps the outcome in process-wide
 * variables, so that a settled answer is not queried again.
 */
#include "skf_hid/device/protected_mode.h"

#include "platform/module.h"
#include "platform/winerror.h"

namespace skf {
namespace {

typedef HRESULT (*protected_mode_query)(BOOL*);

bool g_done = false;
BOOL g_answer = FALSE;
HRESULT g_last = E_NOTIMPL;

}  // namespace

HRESULT is_protected_mode_process(BOOL* protected_mode) {
    if (!g_done) {
        if (HMODULE module = LoadLibraryW(u"ieframe.dll")) {
            auto query = reinterpret_cast<protected_mode_query>(GetProcAddress(module, "IEIsProtectedModeProcess"));
            if (query) g_last = query(protected_mode);
            FreeLibrary(module);
        }
        // A missing function counts as settled too. Other failures leave g_done false, so the next
        // call queries again.
        if (g_last == S_OK || g_last == E_NOTIMPL) {
            g_done = true;
            g_answer = protected_mode ? *protected_mode : FALSE;
        }
    }
    if (g_done && protected_mode) *protected_mode = g_answer;
    return g_last;
}

}  // namespace skf
