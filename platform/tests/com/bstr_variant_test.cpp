/*
 * Tests the memory layout of BSTRs and the VARIANT calls that copy, clear and convert them.
 * Conversions run through one table: Text, Number and Kind build the sources, VariantChangeType
 * converts them, and Shown turns each result into text so that one column can hold the expected
 * value for every target type. Two further tests cover a conversion in place and the reference
 * counting of interface pointers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/oleauto.h"

namespace {

// A BSTR points at its first character, and its length in bytes is stored in the 4 bytes before
// that. The argument must not be null.
DWORD PrefixOf(BSTR text) {
  DWORD length = 0;
  std::memcpy(&length, reinterpret_cast<const BYTE*>(text) - 4, 4);
  return length;
}

TEST(Bstr, LengthsPrefixTerminatorAndNullVersusEmpty) {
  struct Case {
    const char* name;
    BSTR text;
    UINT length;
    UINT bytes;
  };
  const char16_t withZero[] = {u'a', 0, u'b'};
  // Length counts whole UTF-16 units and bytes counts the content without the terminator. Three
  // bytes therefore give 3 / 2 = 1 unit, and two units allocated from null give 4 bytes.
  Case cases[] = {
      {"plain", SysAllocString(u"abc"), 3, 6},
      {"empty", SysAllocString(u""), 0, 0},
      {"embedded zero", SysAllocStringLen(withZero, 3), 3, 6},
      {"zeros from null", SysAllocStringLen(nullptr, 2), 2, 4},
      {"odd bytes", SysAllocStringByteLen("abc", 3), 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, c.text);
    EXPECT_EQ(c.length, SysStringLen(c.text));
    EXPECT_EQ(c.bytes, SysStringByteLen(c.text));
    EXPECT_EQ(c.bytes, PrefixOf(c.text));
    // The terminator follows the counted bytes. After 3 bytes it starts at an odd address, so it
    // is compared byte by byte.
    const BYTE* end = reinterpret_cast<const BYTE*>(c.text) + c.bytes;
    EXPECT_EQ(0, end[0]);
    EXPECT_EQ(0, end[1]);
    SysFreeString(c.text);
  }
  // A null source gives a null BSTR while an empty text gives an allocated one. Both have length
  // 0, and freeing null is allowed.
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);
}

TEST(Bstr, EmbeddedZeroSurvivesCopyAndRealloc) {
  const char16_t withZero[] = {u'x', 0, u'y'};
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocStringLen(withZero, 3);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  // The copy has its own text, which is why it can still be read after a is cleared.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  VariantClear(&a);
  ASSERT_EQ(3u, SysStringLen(b.bstrVal));
  // Compares all 6 bytes. A comparison of zero-terminated strings would stop after the first
  // character.
  EXPECT_EQ(0, std::memcmp(withZero, b.bstrVal, sizeof withZero));
  // Frees the old text and stores the new pointer through the address, so earlier copies of the
  // pointer are dead.
  EXPECT_EQ(TRUE, SysReAllocString(&b.bstrVal, u"new"));
  EXPECT_EQ(std::u16string(u"new"), std::u16string(b.bstrVal));
  VariantClear(&b);

  VARIANT nullText, copy;
  VariantInit(&nullText);
  VariantInit(&copy);
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  ASSERT_EQ(S_OK, VariantCopy(&copy, &nullText));
  // A null text stays null with its type kept. It is not turned into an empty text.
  EXPECT_EQ(VT_BSTR, copy.vt);
  EXPECT_EQ(nullptr, copy.bstrVal);
}

// The caller owns the allocated text and frees it with VariantClear or an in-place conversion.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// The value is 64 bits wide so that 4000000000, which does not fit a LONG, reaches ulVal intact.
// Types other than VT_UI4 and VT_BOOL are stored in lVal.
VARIANT Number(VARTYPE vt, int64_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_UI4) v.ulVal = static_cast<ULONG>(value);
  else if (vt == VT_BOOL) v.boolVal = static_cast<VARIANT_BOOL>(value);
  else v.lVal = static_cast<LONG>(value);
  return v;
}

// Sets the type alone. For VT_UNKNOWN the caller must fill in the pointer before the variant is
// cleared.
VARIANT Kind(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

// The converted value as text: numbers in decimal, texts as they are, "<null>" for a null BSTR.
std::u16string Shown(const VARIANT& v) {
  // Takes the length from the BSTR, so embedded zeros are kept.
  if (v.vt == VT_BSTR) return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<null>";
  // A type without a branch shows as "vt" and its number, so a wrong result type is readable in
  // the failure message.
  std::string digits = v.vt == VT_UI4   ? std::to_string(v.ulVal)
                       : v.vt == VT_BOOL ? std::to_string(v.boolVal)
                       : v.vt == VT_I4   ? std::to_string(v.lVal)
                                         : std::string("vt") + std::to_string(v.vt);
  return std::u16string(digits.begin(), digits.end());
}

TEST(Variant, ChangeTypeFollowsTheWindowsRules) {
  struct Case {
    const char* name;
    VARIANT source;
    USHORT flags;
    VARTYPE target;
    HRESULT hr;
    std::u16string value;
  };
  // 4294967295 is above the LONG maximum of 2147483647 but is exactly the ULONG maximum. A true
  // VARIANT_BOOL has all bits set, so it reads as -1, and any nonzero number such as 7 becomes -1.
  // VT_EMPTY converts to the target's zero value, while VT_NULL refuses. The value column is not
  // compared in rows that fail.
  Case cases[] = {
      {"text to long", Text(u"12"), 0, VT_I4, S_OK, u"12"},
      {"blanks and sign", Text(u"  -7 "), 0, VT_I4, S_OK, u"-7"},
      {"trailing letters", Text(u"12abc"), 0, VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"empty text", Text(u""), 0, VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"half rounds to even down", Text(u"2.5"), 0, VT_I4, S_OK, u"2"},
      {"half rounds to even up", Text(u"3.5"), 0, VT_I4, S_OK, u"4"},
      {"above long", Text(u"4294967295"), 0, VT_I4, DISP_E_OVERFLOW, u""},
      {"unsigned maximum", Text(u"4294967295"), 0, VT_UI4, S_OK, u"4294967295"},
      {"negative unsigned", Text(u"-1"), 0, VT_UI4, DISP_E_OVERFLOW, u""},
      {"huge", Text(u"99999999999999999999999"), 0, VT_I4, DISP_E_OVERFLOW, u""},
      {"true text", Text(u"True"), 0, VT_BOOL, S_OK, u"-1"},
      {"zero text", Text(u"0"), 0, VT_BOOL, S_OK, u"0"},
      {"long to text", Number(VT_I4, -5), 0, VT_BSTR, S_OK, u"-5"},
      {"unsigned to text", Number(VT_UI4, 4000000000LL), 0, VT_BSTR, S_OK, u"4000000000"},
      {"unsigned above long", Number(VT_UI4, 4000000000LL), 0, VT_I4, DISP_E_OVERFLOW, u""},
      {"bool to text", Number(VT_BOOL, VARIANT_TRUE), 0, VT_BSTR, S_OK, u"-1"},
      {"bool to words", Number(VT_BOOL, VARIANT_TRUE), VARIANT_ALPHABOOL, VT_BSTR, S_OK, u"True"},
      {"bool to long", Number(VT_BOOL, VARIANT_TRUE), 0, VT_I4, S_OK, u"-1"},
      {"long to bool", Number(VT_I4, 7), 0, VT_BOOL, S_OK, u"-1"},
      {"empty to text", Kind(VT_EMPTY), 0, VT_BSTR, S_OK, u""},
      {"empty to long", Kind(VT_EMPTY), 0, VT_I4, S_OK, u"0"},
      {"null to long", Kind(VT_NULL), 0, VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"null to text", Kind(VT_NULL), 0, VT_BSTR, DISP_E_TYPEMISMATCH, u""},
      {"unknown source type", Kind(77), 0, VT_I4, DISP_E_BADVARTYPE, u""},
      {"unknown target type", Number(VT_I4, 1), 0, 77, DISP_E_BADVARTYPE, u""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(c.hr, VariantChangeType(&out, &c.source, c.flags, c.target));
    if (c.hr == S_OK) {
      EXPECT_EQ(c.target, out.vt);
      EXPECT_EQ(c.value, Shown(out));
      if (c.target == VT_BSTR) {
        EXPECT_NE(nullptr, out.bstrVal);
      }
    } else {
      // A failed conversion must leave the destination as it was, here empty.
      EXPECT_EQ(VT_EMPTY, out.vt);
    }
    VariantClear(&out);
    // VariantClear rejects an unknown type such as 77, and that source holds nothing to free.
    if (c.source.vt != 77) VariantClear(&c.source);
  }
}

TEST(Variant, InPlaceConversionFreesTheOldText) {
  VARIANT v = Text(u"41");
  // Source and destination are the same variant, so the number has to be read before the old text
  // is freed.
  ASSERT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_I4));
  EXPECT_EQ(VT_I4, v.vt);
  EXPECT_EQ(41, v.lVal);
  VARIANT bad = Kind(99);
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&bad));
  EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

// An object that counts its references.
struct Counted : IUnknown {
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The out pointer is set to null before the failure is returned, as COM requires of
    // QueryInterface.
    if (!IsEqualIID(riid, IID_IUnknown)) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    ++refs;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(Variant, InterfacesAreReferencedByCopyAndReleasedByClear) {
  Counted object;
  VARIANT a = Kind(VT_UNKNOWN), b;
  a.punkVal = &object;
  // Storing the pointer takes no reference, so the one that a will release is added by hand. The
  // count goes from 1 to 2 here and to 3 with the copy, and the two clears bring it back to 1.
  object.AddRef();
  VariantInit(&b);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_EQ(3u, object.refs);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(1u, object.refs);
  VARIANT number = Number(VT_I4, 1), out;
  VariantInit(&out);
  // VT_UNKNOWN is a known type, so the result is a mismatch and not DISP_E_BADVARTYPE.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &number, 0, VT_UNKNOWN));
}

}  // namespace
