// The enrolment component's interface, slot by slot (slots count the function table from 0; the
// Reserved entries are methods the library does not call).
#pragma once

#include "platform/com_base.h"
#include "platform/oleauto.h"

// {F13A57C8-2634-45A8-B416-3CDE962520D4}
inline constexpr CLSID CLSID_EnrollControl = {
    0xF13A57C8, 0x2634, 0x45A8, {0xB4, 0x16, 0x3C, 0xDE, 0x96, 0x25, 0x20, 0xD4}};
// {98ACBBB6-0A19-4FA6-9CEC-CF631E7C5782}
inline constexpr IID IID_IEnrollControl = {
    0x98ACBBB6, 0x0A19, 0x4FA6, {0x9C, 0xEC, 0xCF, 0x63, 0x1E, 0x7C, 0x57, 0x82}};

// The declaration order fixes the function table that calls go through: IUnknown takes slots 0 to
// 2 and IDispatch 3 to 6, so the first entry here is slot 7. Each Reserved entry holds a place;
// removing, adding or moving one, or declaring a virtual destructor, would send later calls to the
// wrong method.
struct IEnrollControl : public IDispatch {
  virtual HRESULT Reserved7() = 0;
  // The HRESULT reports the call and *result the component's own outcome, which the enrolment code
  // tests against 0.
  virtual HRESULT SetApplication(BSTR application, BSTR algorithm, BSTR provider, LONG* result) = 0;  // 8
  virtual HRESULT CreateRequest(BSTR subject, LONG a, LONG b, LONG c, BSTR* request) = 0;             // 9
  virtual HRESULT GetErrorCode(LONG* code) = 0;                                                       // 10
  // The returned string belongs to the caller, who frees it with SysFreeString.
  virtual HRESULT GetErrorMessage(BSTR* message) = 0;                                                 // 11
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT SetInstallType(BSTR chain, LONG type, LONG* result) = 0;  // 13
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT GetObject(BSTR* text) = 0;  // 15
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  virtual HRESULT Reserved23() = 0;
  virtual HRESULT Reserved24() = 0;
  // The result is a SHORT here, where the other result parameters are LONG, so the variable passed
  // must match.
  virtual HRESULT SetContainer(BSTR name, SHORT* result) = 0;  // 25
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  // A check of the count: this is the 28th entry, and 7 + 27 gives slot 34.
  virtual HRESULT Setup(BSTR algorithm, BSTR provider, BSTR skfLibrary, BSTR pkcs11Library, BSTR setupValue) = 0;  // 34
  virtual HRESULT Reserved35() = 0;
  virtual HRESULT InstallCert(BSTR keyBlob, BSTR chain, LONG flag, LONG* result) = 0;  // 36
  virtual HRESULT GetHelper(BSTR* text) = 0;                                            // 37
  virtual HRESULT Reset() = 0;                                                           // 38
  virtual HRESULT Reserved39() = 0;
  virtual HRESULT Reserved40() = 0;
  virtual HRESULT Reserved41() = 0;
  virtual HRESULT Reserved42() = 0;
  virtual HRESULT Reserved43() = 0;
  virtual HRESULT Reserved44() = 0;
  virtual HRESULT Reserved45() = 0;
  virtual HRESULT Reserved46() = 0;
  virtual HRESULT Reserved47() = 0;
  virtual HRESULT Reserved48() = 0;
  virtual HRESULT Reserved49() = 0;
  virtual HRESULT Reserved50() = 0;
  virtual HRESULT Reserved51() = 0;
  // The highest slot declared; entries appended after this one would leave the earlier slots
  // unchanged.
  virtual HRESULT GetRequestText(BSTR* text) = 0;  // 52
};
