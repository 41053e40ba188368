// The one object a script drives: created by ProgID or CLSID, called by method name through IDispatch.
#pragma once

#include <string>

#include "platform/oleauto.h"
#include "testing/scripthost/CallLine.h"

namespace scripthost {

// Exit codes of the host.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kUnsafe = 3 };

class ScriptObject {
 public:
  ScriptObject() = default;
  ~ScriptObject();
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // Creates the object; in page mode, refuses a class that is not safe for scripting (kUnsafe).
  ExitCode Create(const std::string& name, bool pageMode);
  // Prints the answer between delimiters, or the failure on standard error.
  ExitCode Call(const CallLine& call);
  // Prints the methods with their DISPIDs, parameters and help strings.
  ExitCode List();

 private:
  bool SafeForScripting(REFCLSID clsid);

  IDispatch* object_ = nullptr;
};

// "0x80020005 DISP_E_TYPEMISMATCH".
std::string ResultText(HRESULT hr);

}  // namespace scripthost
