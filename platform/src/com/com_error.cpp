/*
 * Turns HRESULT values into names, readable messages and _com_error exceptions. ErrorMessage takes
 * the name from ComResultName, which searches a fixed table; the throwing helpers only wrap a
 * result and, where given, an interface id.
 */
#include "platform/com_error.h"

#include <cstdio>

#include "platform/com_category.h"
#include "platform/oleauto.h"

namespace {

// One table row; name is a string literal, so pointers to it stay valid for the whole process.
struct ResultName {
  HRESULT hr;
  const char* name;
};

// Searched from the top, and the first equal value wins. A result without a row is still reported,
// but by number only.
const ResultName kResultNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
    {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
    {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(193L), "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
};

}  // namespace

namespace platform {

// Never returns null: an unknown result gives an empty string, which callers test by its first
// character.
const char* ComResultName(HRESULT hr) {
  for (const auto& row : kResultNames)
    if (row.hr == hr) return row.name;
  return "";
}

// Success codes other than S_OK, such as S_FALSE, pass through and are returned, so callers can
// still tell them apart.
HRESULT ComCheck(HRESULT hr, REFIID iid) {
  if (FAILED(hr)) throw _com_error(hr, iid);
  return hr;
}

}  // namespace platform

std::string _com_error::ErrorMessage() const {
  // The longest name in the table has 40 characters, which with the number and brackets stays well
  // below 96.
  char text[96];
  const char* name = platform::ComResultName(hr_);
  // E_FAIL gives "0x80004005 (E_FAIL)"; a result without a name gives the number alone.
  if (*name) std::snprintf(text, sizeof text, "0x%08X (%s)", static_cast<unsigned>(hr_), name);
  else std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr_));
  return text;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// The object is ignored; only the result and the interface id reach the exception.
void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID riid) { throw _com_error(hr, riid); }
