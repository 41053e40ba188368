// Fingerprint commands, driven by the profile's enrolment step count and verification script.
//
// Script words (one per verification step): "wait" answers 6F01, "ok:N" matches finger N,
// "fail" costs a try (63Cx, then 6983), "cancel" answers 6F02. With the script used up, a
// step matches the first enrolled finger, or fails when none is enrolled.
#include <algorithm>

#include "testing/token/Card.h"

namespace sim_token {

namespace {

constexpr uint16_t SW_NOT_SUPPORTED = 0x6A81;

// Reads the application number from the first two bytes of the data, so it must run before the
// handler takes its own fields from the same reader. Profiles whose caps is not 2 are refused
// here.
ApplicationState& finger_app(Card& card, ByteReader& in) {
  if (card.profile().caps != 2) throw CardError(SW_NOT_SUPPORTED);
  return card.app(in.be16());
}

// The type indexes the fingers array, so it is checked first; verify maps 0 to the admin login and
// 1 to the user login.
FingerState& finger_of(ApplicationState& a, uint8_t type) {
  if (type > 1) throw CardError(SW_WRONG_P1P2);
  return a.fingers[type];
}

void create_record(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  Bytes settings = in.take(4);
  in.expect_end();
  for (FingerState& f : a.fingers) {
    f.record = true;
    // The first settings byte is the try limit for both types: 5 sets the limit and the tries left
    // to 5, while 0 keeps the present values.
    if (settings[0]) f.max_tries = f.tries_left = settings[0];
  }
}

// P1 1 starts an enrolment and other values advance it. With enroll_steps 3, the first two steps
// answer 6F18 and 6F28, and the third stores the finger and returns its number.
void enroll(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  uint8_t finger = in.u8();
  in.expect_end();
  FingerState& f = finger_of(a, c.p2);
  if (c.p1 == 1) {
    f.enrolling = finger;
    f.enroll_step = 0;
    return;
  }
  if (f.enrolling != finger) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  if (++f.enroll_step < card.profile().enroll_steps) {
    // The step number has one hex digit of room, hence the mask: step 16 shows as 0.
    r.sw = static_cast<uint16_t>(0x6F08 | ((f.enroll_step & 0xF) << 4));
    return;
  }
  f.fingers.insert(finger);
  f.enrolling = -1;
  r.data = {finger};
}

std::string next_outcome(Card& card, const FingerState& f) {
  auto& script = card.state().finger_script;
  if (!script.empty()) {
    std::string word = script.front();
    script.pop_front();
    return word;
  }
  return f.fingers.empty() ? "fail" : "ok:" + std::to_string(*f.fingers.begin());
}

void verify(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  uint8_t mode = in.u8();
  in.expect_end();
  FingerState& f = finger_of(a, c.p2);
  if (!f.enabled) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  // Checked before a step runs, so the decrement below never starts from zero.
  if (f.tries_left == 0) throw CardError(SW_AUTH_BLOCKED);
  if (c.p1 == 1) {
    f.verifying = true;
    return;
  }
  if (!f.verifying) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  std::string outcome = next_outcome(card, f);
  if (outcome == "wait") {
    r.sw = SW_NOT_FINISHED;
  } else if (outcome == "cancel") {
    f.verifying = false;
    r.sw = SW_CANCELLED;
  } else if (outcome.rfind("ok:", 0) == 0) {
    uint8_t finger = static_cast<uint8_t>(std::stoi(outcome.substr(3)));
    f.verifying = false;
    f.tries_left = f.max_tries;
    // Mode 0 logs in; with another mode a match is reported and the login flags stay as they are.
    if (mode == 0) (c.p2 == 0 ? a.admin_ok : a.user_ok) = true;
    r.data = {finger};
    if (mode == 2) {
      r.data.resize(17, 0);
      put_be16(r.data, f.tries_left);
      r.data.push_back(static_cast<uint8_t>(f.fingers.size()));
    }
  } else {
    --f.tries_left;
    // The low digit carries the tries left, capped at 15: from 3 tries a failure gives 63C2, from
    // 20 it gives 63CF, and losing the last try gives the blocked status.
    r.sw = f.tries_left ? static_cast<uint16_t>(0x63C0 | std::min<uint8_t>(f.tries_left, 15)) : SW_AUTH_BLOCKED;
  }
}

void delete_finger(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  in.expect_end();
  FingerState& f = finger_of(a, c.p2);
  if (c.p1 == 0xFF) {
    f.fingers.clear();
    return;
  }
  if (!f.fingers.erase(c.p1)) throw CardError(SW_CONTAINER_NOT_FOUND);
}

// Record flag, enabled flag, finger count, tries left, then a 16-byte map of the enrolled fingers.
void get_info(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  in.expect_end();
  const FingerState& f = finger_of(a, c.p2);
  r.data = {static_cast<uint8_t>(f.record), static_cast<uint8_t>(f.enabled), static_cast<uint8_t>(f.fingers.size()),
            f.tries_left};
  Bytes map(16, 0);
  // Finger 10 sets bit 2 of byte 1. Numbers from 128 up have no place in the 16 bytes, though the
  // count above includes them.
  for (uint8_t finger : f.fingers)
    if (finger < 128) map[finger / 8] |= static_cast<uint8_t>(1 << (finger % 8));
  append(r.data, map);
}

void clean_all(Card& card, const Command&, Reply&) {
  if (card.profile().caps != 2) throw CardError(SW_NOT_SUPPORTED);
  for (ApplicationState& a : card.state().applications)
    for (FingerState& f : a.fingers) f.fingers.clear();
}

void unblock(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  in.expect_end();
  FingerState& f = finger_of(a, c.p2);
  f.tries_left = f.max_tries;
}

void enable_disable(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = finger_app(card, in);
  in.expect_end();
  // The table sends P1 2 and 3 here: 2 enables, 3 disables.
  finger_of(a, c.p2).enabled = c.p1 == 2;
}

// Ends open enrolments and verifications in each application, so a step sent afterwards needs a
// new start. The tries and the script are untouched.
void cancel(Card& card, const Command&, Reply&) {
  for (ApplicationState& a : card.state().applications)
    for (FingerState& f : a.fingers) {
      f.enrolling = -1;
      f.verifying = false;
    }
}

}  // namespace

// -1 leaves P1 or P2 for the handler to judge. Instruction B5 covers several commands told apart
// by P1, so those rows need exact P1 values.
void add_finger_commands(CommandTable& t) {
  t.add({
      {0xC0, 0xB0, -1, -1, "CreateFingerPrintRecord", create_record, false},
      {0xC0, 0xB1, -1, -1, "EnrollFingerPrint", enroll, false},
      {0xC0, 0xB2, -1, -1, "VerifyFingerPrint", verify, false},
      {0xC0, 0xB3, -1, -1, "DeleteFingerPrint", delete_finger, false},
      {0xC0, 0xB4, 0x00, -1, "GetFingerPrintInfo", get_info, false},
      {0xC0, 0xB5, 0x00, 0x00, "CleanFingerPrint", clean_all, false},
      {0xC0, 0xB5, 0x01, -1, "UnblockFingerPrint", unblock, false},
      {0xC0, 0xB5, 0x02, -1, "EnableDisableFingerPrintCFG", enable_disable, false},
      {0xC0, 0xB5, 0x03, -1, "EnableDisableFingerPrintCFG", enable_disable, false},
      {0xC0, 0xBC, 0x00, 0x00, "EnrollVerifyCancel", cancel, false},
  });
}

}  // namespace sim_token
