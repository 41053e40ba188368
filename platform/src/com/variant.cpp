/*
 * Manages the life of a VARIANT and its conversion between types. A conversion builds its result
 * in a fresh local variant: Convert picks a helper by target type, the helper fills that variant,
 * and only after success is the destination cleared and overwritten. A destination may therefore
 * be its own source, and a failed conversion leaves it as it was. A variant owns its string or
 * interface reference, so copying duplicates the one and adds a reference to the other, and
 * clearing gives them back.
 */
#include <cstdint>
#include <string>

#include "platform/oleauto.h"

namespace {

// The whole value must match a case, so a type combined with an array flag is refused as well.
bool KnownType(VARTYPE vt) {
  if (vt & VT_BYREF) return false;
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_UI4: case VT_BOOL:
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// The integer targets and their ranges.
struct IntegerTarget {
  VARTYPE vt;
  int64_t min;
  int64_t max;
};
// Both bounds are inclusive. VT_BOOL is not a row, because ToBool takes any nonzero value as true
// and needs no range test.
const IntegerTarget kIntegerTargets[] = {
    {VT_I2, INT16_MIN, INT16_MAX},
    {VT_I4, INT32_MIN, INT32_MAX},
    {VT_UI4, 0, UINT32_MAX},
    {VT_ERROR, INT32_MIN, INT32_MAX},
};

// A null result tells Convert that vt is no integer target and that it must try the other helpers.
const IntegerTarget* IntegerTargetOf(VARTYPE vt) {
  for (const auto& row : kIntegerTargets)
    if (row.vt == vt) return &row;
  return nullptr;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// word must be in lower case, because only text is folded, and only its ASCII letters.
bool EqualsNoCase(const std::u16string& text, const char16_t* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    if (i >= text.size()) return false;
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[i]) return false;
  }
  // The text must end where the word does, so "trues" does not match "true".
  return i == text.size();
}

std::u16string Trimmed(BSTR text) {
  // A null BSTR counts as an empty string. The length comes from SysStringLen, so embedded null
  // characters stay in the text and later make the number parse fail.
  std::u16string s(text ? text : u"", text ? SysStringLen(text) : 0);
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// An optionally signed decimal number; a fraction rounds half to even.
HRESULT ParseNumber(const std::u16string& s, int64_t* value) {
  constexpr uint64_t kLimit = uint64_t(1) << 62;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  uint64_t whole = 0;
  bool digits = false, overflow = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    digits = true;
    whole = whole * 10 + static_cast<uint64_t>(s[i] - u'0');
    if (whole > kLimit) overflow = true, whole = kLimit;
  }
  int firstFraction = -1;
  bool restNonZero = false;
  if (i < s.size() && s[i] == u'.') {
    for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      digits = true;
      if (firstFraction < 0) firstFraction = s[i] - u'0';
      else if (s[i] != u'0') restNonZero = true;
    }
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while "", "." and "1e3" are
  // type mismatches.
  if (!digits || i != s.size()) return DISP_E_TYPEMISMATCH;
  if (overflow) return DISP_E_OVERFLOW;
  // Only the first fraction digit and whether anything nonzero follows it matter. 2.5 stays 2
  // because 2 is even, 3.5 becomes 4, and 2.51 becomes 3. The sign is applied afterwards, so -2.5
  // gives -2.
  if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || (whole & 1)))) ++whole;
  *value = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  return S_OK;
}

// The integer value of a source for the number and boolean targets.
HRESULT IntegerOf(const VARIANT& src, bool forBool, int64_t* value) {
  switch (src.vt) {
    case VT_EMPTY: *value = 0; return S_OK;
    case VT_I2: *value = src.iVal; return S_OK;
    case VT_I4: case VT_ERROR: *value = src.lVal; return S_OK;
    case VT_UI4: *value = src.ulVal; return S_OK;
    case VT_BOOL: *value = src.boolVal; return S_OK;
    case VT_BSTR: {
      std::u16string text = Trimmed(src.bstrVal);
      // The words count only for a boolean target; for a number target "true" reaches ParseNumber
      // and is a type mismatch.
      if (forBool && EqualsNoCase(text, u"true")) return *value = -1, S_OK;
      if (forBool && EqualsNoCase(text, u"false")) return *value = 0, S_OK;
      return ParseNumber(text, value);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToInteger(const VARIANT& src, const IntegerTarget& target, VARIANT* out) {
  int64_t value = 0;
  HRESULT hr = IntegerOf(src, false, &value);
  if (FAILED(hr)) return hr;
  // IntegerOf works in 64 bits so that the range can be tested before narrowing: 40000 for VT_I2
  // exceeds 32767 and is an overflow, not a wrapped value.
  if (value < target.min || value > target.max) return DISP_E_OVERFLOW;
  out->vt = target.vt;
  if (target.vt == VT_I2) out->iVal = static_cast<SHORT>(value);
  else if (target.vt == VT_UI4) out->ulVal = static_cast<ULONG>(value);
  else out->lVal = static_cast<LONG>(value);
  return S_OK;
}

HRESULT ToBool(const VARIANT& src, VARIANT* out) {
  int64_t value = 0;
  HRESULT hr = IntegerOf(src, true, &value);
  if (FAILED(hr)) return hr;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TextOut(const std::u16string& text, VARIANT* out) {
  // An empty text is allocated too, so a VT_BSTR result holds a string of length 0 and not a null
  // pointer.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = copy;
  return S_OK;
}

std::u16string Decimal(int64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

HRESULT ToText(const VARIANT& src, USHORT flags, VARIANT* out) {
  switch (src.vt) {
    case VT_EMPTY: return TextOut(u"", out);
    case VT_I2: return TextOut(Decimal(src.iVal), out);
    case VT_I4: case VT_ERROR: return TextOut(Decimal(src.lVal), out);
    case VT_UI4: return TextOut(Decimal(src.ulVal), out);
    case VT_BOOL:
      // VARIANT_ALPHABOOL selects the words; without it true is written as the number -1, the
      // value of VARIANT_TRUE.
      if (flags & VARIANT_ALPHABOOL) return TextOut(src.boolVal ? u"True" : u"False", out);
      return TextOut(src.boolVal ? u"-1" : u"0", out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  // Both interface types are read through punkVal, since IDispatch derives from IUnknown. A null
  // pointer or any other source type ends as a type mismatch.
  IUnknown* unknown = src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH ? src.punkVal : nullptr;
  if (!unknown) return DISP_E_TYPEMISMATCH;
  void* p = nullptr;
  // QueryInterface returns a pointer that already carries a reference. The result takes that one
  // over, so no AddRef follows.
  if (FAILED(unknown->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p))) return DISP_E_TYPEMISMATCH;
  out->vt = vt;
  out->byref = p;
  return S_OK;
}

// Expects out to be freshly initialised: the VT_EMPTY target returns success without writing to
// it. The order of the tests matters, because the helpers below do not treat a VT_NULL source
// separately.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (src.vt == vt) return VariantCopy(out, &src);
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL) return vt == VT_NULL ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) return src.vt == VT_EMPTY ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
  if (const IntegerTarget* target = IntegerTargetOf(vt)) return ToInteger(src, *target, out);
  if (vt == VT_BOOL) return ToBool(src, out);
  if (vt == VT_BSTR) return ToText(src, flags, out);
  return ToInterface(src, vt, out);
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // A by-reference variant does not own what it points to, so it is only marked empty.
  if (!(pvarg->vt & VT_BYREF)) {
    if (!KnownType(pvarg->vt)) return DISP_E_BADVARTYPE;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal) pvarg->punkVal->Release();
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The source is checked before the destination is cleared, so a bad source type costs the
  // destination nothing.
  if (!(pvargSrc->vt & VT_BYREF) && !KnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  VARIANT copy = *pvargSrc;
  // A by-reference string keeps its VT_BYREF bit in vt, fails this comparison and is copied as a
  // bare pointer. An owned string is copied by byte length, which keeps embedded nulls and an odd
  // last byte.
  if (copy.vt == VT_BSTR && copy.bstrVal) {
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) copy.punkVal->AddRef();
  *pvargDest = copy;
  return S_OK;
}

// The locale is not used: numbers are read and written with the same characters whatever the
// caller passes. By-reference sources are refused by KnownType.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!KnownType(pvarSrc->vt) || !KnownType(vt)) return DISP_E_BADVARTYPE;
  try {
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Convert(*pvarSrc, wFlags, vt, &result);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
      // The destination held a type that VariantClear refuses. The result is still owned here and
      // would leak if it were not released.
      VariantClear(&result);
      return hr;
    }
    *pvargDest = result;
    return S_OK;
  } catch (...) {
    // The string helpers can throw when memory runs out; the exception is turned into a result
    // code at this boundary.
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, 0, wFlags, vt);
}
