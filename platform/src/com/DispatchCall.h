// Calls a method of an interface through its vtable with arguments taken from DISPPARAMS.
#pragma once

#include "TypeLibData.h"

namespace platform {
namespace com {

// Arguments come in reverse order; each is coerced to its declared type (a failure gives
// DISP_E_TYPEMISMATCH with its index in rgvarg in *puArgErr). A failed HRESULT of the method comes back
// as DISP_E_EXCEPTION with the HRESULT in pExcepInfo->scode. The [out, retval] value fills pVarResult.
HRESULT CallMethod(void* instance, UINT slot, const MethodData& method, const DISPPARAMS& params,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

}  // namespace com
}  // namespace platform
