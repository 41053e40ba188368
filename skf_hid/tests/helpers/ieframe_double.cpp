// Test double of the browser frame library, put beside libDovr_brio: IEIsProtectedModeProcess answers
// as TOKENSUITE_TEST_PROTECTED_MODE says: "protected" S_OK with TRUE, "notimpl" E_NOTIMPL, "error"
// E_FAIL; unset or anything else S_OK with FALSE.
#include <cstdlib>
#include <cstring>

#include "platform/export.h"
#include "platform/types.h"
#include "platform/winerror.h"

SUITE_EXPORT HRESULT IEIsProtectedModeProcess(BOOL* protected_mode) {
    const char* mode = std::getenv("TOKENSUITE_TEST_PROTECTED_MODE");
    if (mode && std::strcmp(mode, "notimpl") == 0) return E_NOTIMPL;
    if (mode && std::strcmp(mode, "error") == 0) return E_FAIL;
    if (protected_mode == nullptr) return E_FAIL;
    *protected_mode = mode && std::strcmp(mode, "protected") == 0 ? TRUE : FALSE;
    return S_OK;
}
