#include "signcom/reply/ResultReply.h"

#include <mutex>

#include <json/value.h>

#include "signcom/reply/JsonText.h"
#include "signcom/text/AnsiTexts.h"

namespace signcom {

namespace {

std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}

ResultReply::ToolkitHooks& Hooks() {
  static ResultReply::ToolkitHooks hooks;
  return hooks;
}

ResultReply::ToolkitHooks CurrentHooks() {
  std::lock_guard<std::mutex> guard(HooksLock());
  return Hooks();
}

// Set while this thread re-initialises the toolkit.
thread_local bool reinitializing = false;

std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

void ResultReply::SetToolkitHooks(ToolkitHooks hooks) {
  std::lock_guard<std::mutex> guard(HooksLock());
  Hooks() = std::move(hooks);
}

ResultReply::ResultReply() : code(0), msg(kTextSuccess) {}

void ResultReply::SetToolkitError(int32_t errorCode, const std::string& message) {
  code = errorCode;
  if (errorCode != kToolkitInitialising) {
    msg = message;
    return;
  }
  ToolkitHooks hooks = CurrentHooks();
  std::string initialising = hooks.initialisingMessage ? hooks.initialisingMessage() : std::string();
  msg = initialising.empty() ? std::string(kTextToolkitInitialising) : initialising;
  if (hooks.reinitialize && !reinitializing) {
    struct Mark {
      Mark() { reinitializing = true; }
      ~Mark() { reinitializing = false; }
    } mark;
    hooks.reinitialize();
  }
}

void ResultReply::SetData(const std::string& text) {
  if (!text.empty()) data = text;
}

std::string ResultReply::ToJson() const {
  Json::Value reply;
  reply["code"] = code;
  reply["data"] = UpToZero(data);
  reply["msg"] = UpToZero(msg);
  return StyledJson(reply);
}

}  // namespace signcom
