// Inside the toolkit wrapper: the hold of its lock, a step run on every way out and a local failure.
#pragma once

#include <utility>

#include "signcom/toolkit/PexoWrap.h"

namespace signcom {

// Holds the wrapper's toolkit lock and marks this thread as its holder. Joining uses a hold this thread
// already has; taking the lock twice on one thread fails with a system error.
class PexoWrap::Hold {
 public:
  enum Mode { kTake, kJoin };
  explicit Hold(PexoWrap& wrap, Mode mode = kTake);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // The wrapper whose lock this thread holds, or null.
  static PexoWrap* Holder();

 private:
  PexoWrap& wrap_;
  bool owns_ = false;
};

template <typename Step>
class AtExit {
 public:
  explicit AtExit(Step step) : step_(std::move(step)) {}
  ~AtExit() { step_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Step step_;
};

// The log lines of one signing operation's certificate selection (null: none). Timing lines go
// through LogTestTime; failure lines take the code.
struct SelectionLines {
  const char* beforeChooseType;
  const char* beforeSetCert;
  const char* afterSetCert;
  const char* beforePin;
  const char* afterPin;
  const char* chooseTypeFailed;
  const char* setCertFailed;
  const char* setCert2Failed;
  const char* pinFailed;
};

// A failure the wrapper answers itself.
inline void Fail(ResultReply& reply, int32_t code, const char* msg) {
  reply.code = code;
  reply.msg = msg;
}

}  // namespace signcom
