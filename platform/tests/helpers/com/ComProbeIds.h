// Identifiers of the test server and its dual interface.
#pragma once

#include "platform/oleauto.h"

// Gives a COM test server's type library, interface and two classes their identities, which differ
// only in the last byte (0x5B, 0x60, 0x61, 0x62), so a new id needs an unused one.
inline constexpr GUID LIBID_ComProbeLib = {0x5E1A1B7C, 0x2C3D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
inline constexpr IID IID_IComProbe = {0x5E1A1B7C, 0x2C3D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x60}};
inline constexpr CLSID CLSID_ComProbe = {0x5E1A1B7C, 0x2C3D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x61}};
inline constexpr CLSID CLSID_ComPlain = {0x5E1A1B7C, 0x2C3D, 0x4E5F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x62}};

// The dual interface, in vtable order after IDispatch.
struct IComProbe : public IDispatch {
  // With the standard seven IUnknown and IDispatch slots ahead, this is slot 7 and Fail is slot
  // 14; inserting or reordering methods shifts what vtable callers reach.
  virtual HRESULT Echo(BSTR text, BSTR* result) = 0;
  virtual HRESULT Concat(BSTR first, BSTR second, BSTR* result) = 0;
  virtual HRESULT Add(LONG a, LONG b, LONG* result) = 0;
  virtual HRESULT Twice(ULONG value, ULONG* result) = 0;
  virtual HRESULT Describe(BSTR text, LONG number, ULONG count, BSTR* result) = 0;
  virtual HRESULT LeaveNull(BSTR text, BSTR* result) = 0;
  virtual HRESULT Length(BSTR text, LONG* result) = 0;
  virtual HRESULT Fail(LONG code) = 0;
};
