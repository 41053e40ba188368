/*
 * Carries an operation's code, data and message and renders them as styled JSON. A new reply
 * stands for success until an error is set, and setting an error leaves the data alone. The hooks
 * are shared by the process, while the mark against nested re-initialisation belongs to each
 * thread.
 */
#include "signcom/reply/ResultReply.h"

#include <json/value.h>

#include "signcom/base/ProcessSetting.h"
#include "signcom/reply/JsonText.h"
#include "signcom/text/AnsiTexts.h"

namespace signcom {

namespace {

// Never destroyed: threads may still make replies while the process exits.
ProcessSetting<ResultReply::ToolkitHooks>& Hooks() {
  static ProcessSetting<ResultReply::ToolkitHooks>* const hooks =
      new ProcessSetting<ResultReply::ToolkitHooks>(ResultReply::ToolkitHooks());
  return *hooks;
}

// Set while this thread re-initialises the toolkit.
thread_local bool reinitializing = false;

std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

void ResultReply::SetToolkitHooks(ToolkitHooks hooks) { Hooks().Set(hooks); }

ResultReply::ResultReply() : code(0), msg(kTextSuccess) {}

void ResultReply::SetToolkitError(int32_t errorCode, const std::string& message) {
  code = errorCode;
  if (errorCode != kToolkitInitialising) {
    msg = message;
    return;
  }
  ToolkitHooks hooks = Hooks().Get();
  std::string initialising = hooks.initialisingMessage ? hooks.initialisingMessage() : std::string();
  msg = initialising.empty() ? std::string(kTextToolkitInitialising) : initialising;
  // A reply made inside reinitialize on this thread may meet the same code; the mark stops it from
  // starting another round.
  if (hooks.reinitialize && !reinitializing) {
    struct Mark {
      Mark() { reinitializing = true; }
      // The destructor clears the mark even if reinitialize throws.
      ~Mark() { reinitializing = false; }
    } mark;
    hooks.reinitialize();
  }
}

void ResultReply::SetData(const std::string& text) {
  // An empty text keeps the data set earlier.
  if (!text.empty()) data = text;
}

std::string ResultReply::ToJson() const {
  Json::Value reply;
  reply["code"] = code;
  // Data and message end at their first zero byte.
  reply["data"] = UpToZero(data);
  reply["msg"] = UpToZero(msg);
  return StyledJson(reply);
}

}  // namespace signcom
