// How a method of the signing object answers: the worker's ANSI text as a new BSTR, or, when the
// worker throws, the toolkit wrapper's COM-error reply. Nothing leaves the method; it returns S_OK.
#pragma once

#include <string>

#include "platform/oleauto.h"
#include "signcom/object/BstrArgs.h"

namespace signcom {

// Inside a catch block: the reply {code: the HRESULT, msg "COM error 0x%08X"} of what was thrown
// (a _com_error its HRESULT, std::bad_alloc E_OUTOFMEMORY, anything else E_FAIL).
std::string ReplyOfCurrentException();

template <class Worker>
HRESULT MethodAnswer(BSTR* out, Worker worker) {
  try {
    std::string text;
    try {
      text = worker();
    } catch (...) {
      text = ReplyOfCurrentException();
    }
    AnswerAnsi(text, out);
  } catch (...) {
  }
  return S_OK;
}

}  // namespace signcom
