/*
 * Turns an IDispatch-style call into a direct vtable call. CallMethod checks the argument count,
 * coerces each argument into an Arguments slot, flattens it to a 64-bit word with WordOf and calls
 * the method with a fixed list of words. The coerced values stay alive until the call has
 * returned, and HandRetval then moves the method's retval to the caller's VARIANT.
 */
#include "DispatchCall.h"

#include <cstring>

namespace platform {
namespace com {
namespace {

// The arguments after `this` that one call can pass. Every supported type is of the integer class of
// the x86-64 calling convention, so each travels in one 64-bit register or stack slot.
constexpr size_t kMaxArguments = 15;
typedef uint64_t Word;
// Each method is called with all 15 words, whatever it declares; the caller cleans up the stack in
// this convention, so a shorter method just ignores the surplus.
typedef HRESULT (*MethodEntry)(void*, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word,
                               Word, Word);

// Holds the coerced arguments; clears them whatever happens.
class Arguments {
 public:
  ~Arguments() {
    for (size_t i = 0; i < count_; ++i) VariantClear(&values_[i]);
  }
  // The slot is initialised before it counts, so the destructor can clear it even when the
  // coercion into it fails.
  VARIANT* Next() {
    VariantInit(&values_[count_]);
    return &values_[count_++];
  }

 private:
  VARIANT values_[kMaxArguments];
  size_t count_ = 0;
};

// The value of a retval.
union Retval {
  BSTR text;
  LONG number;
  ULONG unsignedNumber;
  VARIANT_BOOL boolean;
  Word raw;
};

// Narrow values are zero-extended: an lVal of -1 becomes 0xFFFFFFFF and VARIANT_TRUE becomes
// 0xFFFF. A BSTR goes as a borrowed pointer that Arguments still owns.
Word WordOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR: return reinterpret_cast<Word>(v.bstrVal);
    case VT_I4: return static_cast<uint32_t>(v.lVal);
    case VT_UI4: return v.ulVal;
    case VT_BOOL: return static_cast<uint16_t>(v.boolVal);
    default: return 0;
  }
}

const VARIANT& Dereferenced(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// A BSTR changes owner here: the result takes it, or it is freed when the caller wants no result.
// A non-null result must be an initialised VARIANT, since its old content is cleared.
void HandRetval(const ParamData& param, Retval& value, VARIANT* result) {
  if (!result) {
    if (param.type == VT_BSTR) SysFreeString(value.text);
    return;
  }
  VariantClear(result);
  result->vt = param.type;
  switch (param.type) {
    case VT_BSTR: result->bstrVal = value.text; break;
    case VT_I4: result->lVal = value.number; break;
    case VT_UI4: result->ulVal = value.unsignedNumber; break;
    case VT_BOOL: result->boolVal = value.boolean; break;
    default: break;
  }
}

}  // namespace

HRESULT CallMethod(void* instance, UINT slot, const MethodData& method, const DISPPARAMS& params,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (params.cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  UINT count = method.InCount();
  if (params.cArgs != count) return DISP_E_BADPARAMCOUNT;
  if (count && !params.rgvarg) return E_INVALIDARG;
  if (method.params.size() > kMaxArguments) return E_NOTIMPL;
  Arguments coerced;
  Word words[kMaxArguments] = {};
  for (UINT i = 0; i < count; ++i) {
    UINT at = count - 1 - i;
    VARIANT* value = coerced.Next();
    HRESULT hr = VariantChangeType(value, &Dereferenced(params.rgvarg[at]), 0, method.params[i].type);
    if (FAILED(hr)) {
      if (puArgErr) *puArgErr = at;
      return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    }
    words[i] = WordOf(*value);
  }
  Retval retval{};
  const ParamData* out = method.Retval();
  if (out) words[count] = reinterpret_cast<Word>(&retval);
  void** vtable = *static_cast<void***>(instance);
  auto entry = reinterpret_cast<MethodEntry>(vtable[slot]);
  HRESULT hr = entry(instance, words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7],
                     words[8], words[9], words[10], words[11], words[12], words[13], words[14]);
  if (FAILED(hr)) {
    // The method may have stored a string before it failed; an untouched retval is null, which
    // SysFreeString accepts.
    if (out && out->type == VT_BSTR) SysFreeString(retval.text);
    if (pExcepInfo) {
      std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
      pExcepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  if (out) HandRetval(*out, retval, pVarResult);
  return S_OK;
}

}  // namespace com
}  // namespace platform
