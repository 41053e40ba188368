// The registrar of registry scripts, as in-process servers register themselves:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {...} = s 'Name'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Words are separated by blanks (braces and "=" are words of their own). Roots HKCR, HKCU, HKLM, HKU
// (or their HKEY_ names); a key is [NoRemove|ForceRemove|Delete] name
// [= type 'value'] [{ ... }]; `val name = type 'value'` sets a named value; types s (text), d (number,
// decimal or 0x hex), b (hex bytes). Names and values may be quoted with '' ('''' is one quote);
// %NAME% is a replacement and %% a percent sign. Registration deletes a ForceRemove key before writing
// it and a Delete key instead of writing it; unregistration deletes every key not marked NoRemove with
// all below it and the named values inside NoRemove keys. In per-user mode HKCR stands for
// HKEY_CURRENT_USER\Software\Classes. The script is parsed whole before anything is written: a
// malformed script or an unknown replacement gives DISP_E_EXCEPTION and writes nothing.
#pragma once

#include <map>
#include <string>

#include "platform/com_base.h"

namespace platform {

class ComRegistrar {
 public:
  // Names ignore case.
  HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
  HRESULT ClearReplacements();
  void SetPerUser(bool perUser) { perUser_ = perUser; }
  bool PerUser() const { return perUser_; }

  HRESULT StringRegister(LPCOLESTR data);
  HRESULT StringUnregister(LPCOLESTR data);

 private:
  HRESULT Run(LPCOLESTR data, bool registering);

  std::map<std::u16string, std::u16string> replacements_;
  bool perUser_ = false;
};

}  // namespace platform
