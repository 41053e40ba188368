/*
 * Keeps one match list for the process and posts certificates whose subject name is on it. A pass
 * works on the copy from CopyMatchState, so the lock is not held during HTTP posts, and a list
 * replaced meanwhile counts from the next pass.
 */
#include "signcom/token/MatchList.h"

#include <mutex>

#include "certificate/object/Certificate.h"
#include "signcom/http/HttpClient.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

std::mutex& Lock() {
  // Never freed, like the state below, so threads still running at exit can use it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

MatchState& State() {
  static MatchState* state = new MatchState;
  return *state;
}

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

bool StartMatchCert(const std::string& subjectNames, const std::string& url) {
  // An empty subjectNames gives no pieces, so IsMatchListSet answers false although the URL is
  // stored.
  std::vector<std::string> names = SplitText(subjectNames, ",");
  std::lock_guard<std::mutex> guard(Lock());
  State().names = std::move(names);
  State().url = url;
  return true;
}

bool StopMatchCert() {
  std::lock_guard<std::mutex> guard(Lock());
  State().names.clear();
  State().url.clear();
  return true;
}

bool IsMatchListSet() {
  std::lock_guard<std::mutex> guard(Lock());
  return !State().names.empty();
}

MatchState CopyMatchState() {
  std::lock_guard<std::mutex> guard(Lock());
  return State();
}

void NotifyMatchedCertificate(CCertificate& certificate, const MatchState& state) {
  for (const std::string& name : state.names) {
    std::string subjectName = WideToAnsi(Text(certificate.GetSubjectName()));
    std::string subject = WideToAnsi(Text(certificate.GetSubject(TRUE)));
    if (name == subjectName) PostJson(state.url, subject);
  }
}

}  // namespace signcom
