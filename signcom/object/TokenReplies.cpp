/*
 * Turns walks over the token managers, and the switches of certificate matching, into reply JSON.
 * The two text queries share one walk that ends at the first manager with an answer or at the
 * first null entry. The event query goes past null entries and past managers that report no event.
 * Each function fills its own ResultReply, so nothing is kept here between calls.
 */
#include "signcom/object/TokenReplies.h"

#include "signcom/object/SignComTexts.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/token/MatchList.h"

namespace signcom {

namespace {

constexpr int32_t kNoAnswer = -8;
constexpr int32_t kNoManager = -9;
constexpr int32_t kNoSubject = -1;
constexpr int32_t kNoHost = -2;

// The member pointer picks the question. A null entry ends the walk even if a later manager could
// answer, and an empty map falls through to noAnswer.
std::string FirstAnswerReply(const KeyManagerMap& managers, std::string (KeyManager::*ask)(), const char* noAnswer) {
  ResultReply reply;
  for (const auto& entry : managers) {
    if (!entry.second) {
      reply.SetToolkitError(kNoManager, kTextKeyDriverNotLoaded);
      return reply.ToJson();
    }
    std::string answer = (entry.second.get()->*ask)();
    if (!answer.empty()) {
      reply.SetData(answer);
      return reply.ToJson();
    }
  }
  reply.SetToolkitError(kNoAnswer, noAnswer);
  return reply.ToJson();
}

}  // namespace

std::string CaSupportReply(const KeyManagerMap& managers) {
  return FirstAnswerReply(managers, &KeyManager::GetCASupport, kTextCaSupportUnknown);
}

std::string KeySerialNumberReply(const KeyManagerMap& managers) {
  return FirstAnswerReply(managers, &KeyManager::GetKeySerialNumber, kTextSerialNumberUnknown);
}

std::string KeyListenReply(const KeyManagerMap& managers) {
  ResultReply reply;
  std::string state;
  for (const auto& entry : managers) {
    if (!entry.second) {
      reply.SetToolkitError(kNoManager, kTextKeyDriverNotLoaded);
      continue;
    }
    int event = entry.second->GetKeyListen();
    // An out-of-range value leaves state alone: 0 and then 7 stays "0" and the walk goes on, while
    // 7 from the first manager leaves "" and ends it.
    if (event >= 0 && event <= 2) state = std::to_string(event);
    // Only "0" (no event) goes on to the next manager.
    if (state != "0") break;
  }
  reply.SetData(state);
  return reply.ToJson();
}

std::string StartMatchReply(const std::string& cn, const std::string& host) {
  ResultReply reply;
  if (host.empty())
    reply.SetToolkitError(kNoHost, kTextMatchUrlEmpty);
  else if (cn.empty())
    reply.SetToolkitError(kNoSubject, kTextMatchSubjectEmpty);
  else
    StartMatchCert(cn, host);
  reply.data = "1";
  return reply.ToJson();
}

std::string StopMatchReply() {
  StopMatchCert();
  ResultReply reply;
  reply.data = "1";
  return reply.ToJson();
}

}  // namespace signcom
