// PIN commands: verification by cryptogram, change and unblock with MAC, counters, plain variants.
#include <algorithm>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"

namespace sim_token {

namespace {

// Maps type 0 to the administrator PIN and 1 to the user PIN, and refuses other values before card
// state is touched. The result is a reference, so writes through it change the card.
PinState& pin_of(ApplicationState& a, uint8_t type) {
  if (type > 1) throw CardError(SW_WRONG_P1P2);
  return type == 0 ? a.admin : a.user;
}

// Does no range check: a nonzero type counts as the user. Both callers run pin_of on the same type
// first, which throws on values above 1.
void set_logged_in(ApplicationState& a, uint8_t type, bool value) {
  (type == 0 ? a.admin_ok : a.user_ok) = value;
}

// Must run before the PIN is compared, otherwise a correct guess would still succeed after the
// counter had reached zero.
void require_not_blocked(const PinState& pin) {
  if (pin.remaining == 0) throw CardError(SW_AUTH_BLOCKED);
}

// A wrong PIN: one try less; 63Cx while tries are left, 6983 once they run out.
void wrong_pin(ApplicationState& a, uint8_t type, Reply& r) {
  // This lookup also validates type before set_logged_in uses it.
  PinState& pin = pin_of(a, type);
  set_logged_in(a, type, false);
  // The test keeps an unsigned zero from wrapping round to 255.
  if (pin.remaining) --pin.remaining;
  // The low nibble carries the count, so it is capped at 15: 2 tries left give 63C2, 20 left give
  // 63CF. The status goes into the reply instead of being thrown.
  r.sw = pin.remaining ? static_cast<uint16_t>(0x63C0 | std::min<uint8_t>(pin.remaining, 15)) : SW_AUTH_BLOCKED;
}

// Success restores the full number of tries, so earlier failures do not add up across a correct
// entry.
void right_pin(ApplicationState& a, uint8_t type) {
  pin_of(a, type).remaining = pin_of(a, type).max_retries;
  set_logged_in(a, type, true);
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The PIN itself does not travel: the command carries a 16-byte cryptogram, which is compared with
// one computed here from the stored PIN and the challenge. P2 selects the PIN.
void verify_pin(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  Bytes cryptogram = in.take(16);
  in.expect_end();
  PinState& pin = pin_of(a, c.p2);
  // Fetched before the blocked check, so an attempt on a blocked PIN also goes through
  // take_challenge.
  Bytes challenge = card.take_challenge();
  require_not_blocked(pin);
  // The cryptogram covers just the first 8 bytes, so the challenge must be at least that long.
  Bytes expected = ossl::pin_cryptogram(ossl::pin_key_verify(pin.pin), Bytes(challenge.begin(), challenge.begin() + 8));
  if (cryptogram == expected) right_pin(a, c.p2);
  else wrong_pin(a, c.p2, r);
}

// Opens "cryptogram || MAC" under the key; false when the key (the authorising PIN) is wrong.
// A right key with a MAC that does not match answers 6988.
bool open_new_pin(const Bytes& key, const Bytes& iv, const Bytes& sealed, std::string* new_pin) {
  // The last 4 bytes are the MAC, so 20 leaves at least 16 bytes of cryptogram and keeps the
  // iterator arithmetic below in range.
  if (sealed.size() < 20) throw CardError(SW_WRONG_LENGTH);
  Bytes cryptogram(sealed.begin(), sealed.end() - 4);
  Bytes mac(sealed.end() - 4, sealed.end());
  Bytes text;
  // Callers that get false here charge a try or answer with an error status; new_pin is left
  // unwritten.
  if (!ossl::open_pin_cryptogram(key, cryptogram, &text)) return false;
  // The MAC is taken over the opened text, so decryption has to come first. Throwing, rather than
  // returning false, keeps the callers from charging a try when the key was right.
  if (ossl::sm4_mac4(key, iv, text) != mac) throw CardError(SW_BAD_MAC);
  if (text.empty()) throw CardError(SW_WRONG_DATA);
  *new_pin = text_of(text);
  return true;
}

// Knowledge of the old PIN is proved by sealing the new one under a key derived from it. The whole
// challenge serves as the IV of the MAC.
void change_pin(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  Bytes sealed = in.rest();
  PinState& pin = pin_of(a, c.p2);
  Bytes challenge = card.take_challenge();
  require_not_blocked(pin);
  std::string new_pin;
  // Failure counts against the same PIN that is being changed.
  if (!open_new_pin(ossl::pin_key_change(pin.pin), challenge, sealed, &new_pin)) return wrong_pin(a, c.p2, r);
  pin.pin = new_pin;
  pin.is_default = false;
  // Runs after the new PIN is stored; a successful change also restores the tries and logs that
  // PIN in.
  right_pin(a, c.p2);
}

// Shared by the local and remote unblock, which differ in where the IV comes from. The
// administrator PIN authorises the change and the user PIN is the one replaced.
void unblock_with(Card& card, const Command& c, Reply& r, const Bytes& iv) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  Bytes sealed = in.rest();
  // Looks at the administrator's counter alone; a user counter of zero is the very state this
  // command resolves.
  require_not_blocked(a.admin);
  std::string new_pin;
  // Type 0 charges the failed try to the administrator and drops its login.
  if (!open_new_pin(ossl::pin_key_change(a.admin.pin), iv, sealed, &new_pin)) return wrong_pin(a, 0, r);
  // Restores the administrator's tries without setting admin_ok: unblocking is not a login.
  a.admin.remaining = a.admin.max_retries;
  a.user.pin = new_pin;
  a.user.remaining = a.user.max_retries;
  a.user.is_default = false;
  // The user has to verify with the new PIN before login-protected commands work again.
  a.user_ok = false;
}

void unblock_pin(Card& card, const Command& c, Reply& r) { unblock_with(card, c, r, card.take_challenge()); }

void remote_unblock_pin(Card& card, const Command& c, Reply& r) {
  Bytes iv = card.state().unblock_challenge;
  // An empty value means no remote unblock has been prepared.
  if (iv.empty()) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  // Brings the IV to 16 bytes: an 8-byte challenge gets 8 zero bytes appended.
  iv.resize(16, 0);
  // Cleared before the attempt, so a failed unblock uses the challenge up as well.
  card.state().unblock_challenge.clear();
  unblock_with(card, c, r, iv);
}

// The challenge block is the key; the administrator must be logged in.
void reload_pin(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  Bytes sealed = in.rest();
  Bytes challenge = card.take_challenge();
  // Authorisation rests on the administrator's login state, not on a PIN inside the command.
  if (!a.admin_ok) throw CardError(SW_SECURITY_NOT_SATISFIED);
  std::string new_pin;
  // No PIN is being guessed here, so a failure to open answers with an error and leaves both
  // counters alone.
  if (!open_new_pin(challenge, challenge, sealed, &new_pin)) throw CardError(SW_WRONG_DATA);
  a.user.pin = new_pin;
  a.user.remaining = a.user.max_retries;
  a.user.is_default = false;
}

// Answers three bytes: maximum tries, tries left, and 1 while the default PIN is in place. It
// needs no login and changes no counter.
void get_pin_info(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  in.expect_end();
  const PinState& pin = pin_of(a, c.p2);
  r.data = {pin.max_retries, pin.remaining, static_cast<uint8_t>(pin.is_default ? 1 : 0)};
}

// Logs out both roles at once; the PINs and their counters stay as they are.
void clear_secure_state(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  in.expect_end();
  a.admin_ok = a.user_ok = false;
}

// Plain variants: the PIN bytes themselves.
void verify_pin_ms(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  std::string given = in.text_rest();
  // Takes no challenge, because the given bytes are compared directly with the stored PIN.
  PinState& pin = pin_of(a, c.p2);
  require_not_blocked(pin);
  if (given == pin.pin) right_pin(a, c.p2);
  else wrong_pin(a, c.p2, r);
}

// The old PIN bytes are followed by the new ones with no separator: the stored PIN marks the split.
bool split_old_new(const std::string& data, const std::string& old_pin, std::string* new_pin) {
  // With 123456 stored, 123456654321 yields 654321. The size test uses <=, so the old PIN with
  // nothing after it also returns false, and the callers count that as a wrong PIN.
  if (data.size() <= old_pin.size() || data.compare(0, old_pin.size(), old_pin) != 0) return false;
  *new_pin = data.substr(old_pin.size());
  // The old PIN has matched by now, so an overlong new one is a length error and costs no try.
  if (new_pin->size() > 16) throw CardError(SW_WRONG_LENGTH);
  return true;
}

void change_pin_ms(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  std::string rest = in.text_rest();
  PinState& pin = pin_of(a, c.p2);
  require_not_blocked(pin);
  std::string new_pin;
  // A prefix mismatch costs a try, as a failed verification does.
  if (!split_old_new(rest, pin.pin, &new_pin)) return wrong_pin(a, c.p2, r);
  pin.pin = new_pin;
  pin.is_default = false;
  right_pin(a, c.p2);
}

// The data is the administrator PIN followed directly by the new user PIN, so the split is made on
// a.admin.pin.
void unblock_pin_ms(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  std::string rest = in.text_rest();
  require_not_blocked(a.admin);
  std::string new_pin;
  if (!split_old_new(rest, a.admin.pin, &new_pin)) return wrong_pin(a, 0, r);
  a.admin.remaining = a.admin.max_retries;
  a.user.pin = new_pin;
  a.user.remaining = a.user.max_retries;
  a.user.is_default = false;
}

}  // namespace

// Where an instruction has both a cryptogram and a plain form, the parameter columns tell them
// apart: 0x18 and 0x16 by P1, 0x1A by P1 and P2 together. Rows with -1 for P2 leave that byte to
// the handler, which passes it to pin_of.
void add_pin_commands(CommandTable& t) {
  t.add({
      {0x80, 0x14, 0x00, -1, "GetPinInfo", get_pin_info, false},
      {0x80, 0x18, 0x00, -1, "VerifyPin", verify_pin, false},
      {0x80, 0x18, 0x01, -1, "VerifyPin_MS", verify_pin_ms, false},
      {0x84, 0x16, 0x00, -1, "ChangePin", change_pin, false},
      {0x84, 0x16, 0x01, -1, "ChangePin_ms", change_pin_ms, false},
      {0x84, 0x1A, 0x00, 0x00, "UnblockPin", unblock_pin, false},
      {0x84, 0x1A, 0x00, 0x01, "UnblockPin_MS", unblock_pin_ms, false},
      {0x84, 0x1A, 0x01, 0x00, "RemoteUnblockPin", remote_unblock_pin, false},
      {0xC4, 0x34, 0x00, 0x00, "ReloadPin", reload_pin, false},
      {0x80, 0x1C, 0x00, 0x00, "ClearSecureState", clear_secure_state, false},
  });
}

}  // namespace sim_token
