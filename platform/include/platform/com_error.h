// COM errors as C++ exceptions: _com_error carries an HRESULT and the identifier of the interface that
// failed; _com_issue_errorex throws it. Exceptions stop at the COM method or export that catches them.
#pragma once

#include <string>

#include "platform/com_base.h"

class _com_error {
 public:
  explicit _com_error(HRESULT hr, const IID& iid = GUID_NULL) : hr_(hr), iid_(iid) {}
  HRESULT Error() const { return hr_; }
  ::GUID GUID() const { return iid_; }
  // "0x80004005 (E_FAIL)"-style text in UTF-8.
  std::string ErrorMessage() const;

 private:
  HRESULT hr_;
  IID iid_;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

namespace platform {

// Throws _com_error(hr, iid) when hr is a failure; returns hr otherwise.
HRESULT ComCheck(HRESULT hr, REFIID iid = GUID_NULL);

// The symbolic name of an HRESULT of this platform ("DISP_E_TYPEMISMATCH"), or "" when unknown.
const char* ComResultName(HRESULT hr);

}  // namespace platform
