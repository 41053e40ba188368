// Device commands: records, label, device authentication, OEM area, format, random bytes.
#include <algorithm>
#include <cstring>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"

namespace sim_token {

namespace {

// Clears the whole field before copying, so a shorter text leaves no tail of the old one: "AB"
// over "TOKEN" becomes AB followed by zeros. A text as long as the field is accepted and then has
// no zero after it. The caller must pass an offset and width that lie inside the record.
void set_text_field(Bytes& record, size_t offset, size_t width, const Bytes& text) {
  if (text.empty() || text.size() > width) throw CardError(SW_WRONG_LENGTH);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(offset), record.begin() + static_cast<std::ptrdiff_t>(offset + width), 0);
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The label takes record bytes 132 to 163 and the serial 164 to 195; format and get_short_dev_info
// rely on the same offsets.
void set_label(Card& card, const Command& c, Reply&) { set_text_field(card.state().record, 132, 32, c.data); }
void set_serial(Card& card, const Command& c, Reply&) { set_text_field(card.state().record, 164, 32, c.data); }

void get_dev_info(Card& card, const Command& c, Reply& r) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  r.data = card.state().record;
}

// Label field, serial field (the device's lock name), firmware version, buffer size.
void get_short_dev_info(Card& card, const Command& c, Reply& r) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  const Bytes& rec = card.state().record;
  // The end is exclusive, so this copies both 32-byte fields, 64 bytes in all; the four bytes
  // after them bring the answer to 68.
  r.data.assign(rec.begin() + 132, rec.begin() + 196);
  r.data.push_back(rec[198]);
  r.data.push_back(rec[199]);
  r.data.push_back(rec[224]);
  r.data.push_back(rec[225]);
}

void dev_auth(Card& card, const Command& c, Reply& r) {
  CardState& s = card.state();
  // A badly sized answer is refused here, before the counter is touched, so it costs no try.
  if (c.data.empty() || c.data.size() > 32) throw CardError(SW_WRONG_LENGTH);
  Bytes block = card.take_challenge();
  // Checked before the comparison, so even the right answer fails once the tries are used up, and
  // the decrement below cannot wrap past zero.
  if (s.dev_auth_remaining == 0) throw CardError(SW_AUTH_BLOCKED);
  // The host may send fewer bytes than a block, or a second block over zeros: compare what it sent.
  block.resize(32, 0);
  Bytes expected = ossl::sm4_ecb(s.dev_auth_key, block, true);
  // ECB encrypts each 16-byte block on its own, so the first 16 bytes come out the same whether or
  // not the host sent the second block.
  expected.resize(c.data.size());
  if (c.data == expected) {
    s.dev_authed = true;
    s.dev_auth_remaining = s.dev_auth_max;
    return;
  }
  s.dev_authed = false;
  --s.dev_auth_remaining;
  // The low digit carries the tries left and is capped to fit: 9 left gives 63C9, 20 left gives
  // 63CF. The last failed try answers "blocked" at once.
  r.sw = s.dev_auth_remaining ? static_cast<uint16_t>(0x63C0 | std::min<uint8_t>(s.dev_auth_remaining, 15)) : SW_AUTH_BLOCKED;
}

// Needs an earlier successful dev_auth. The authenticated state and the retry counter stay as they
// are under the new key.
void change_dev_auth_key(Card& card, const Command& c, Reply&) {
  if (!card.state().dev_authed) throw CardError(SW_SECURITY_NOT_SATISFIED);
  if (c.data.size() != 16) throw CardError(SW_WRONG_LENGTH);
  card.state().dev_auth_key = c.data;
}

void led_control(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  card.state().led_value = in.be32();
  in.expect_end();
  card.state().led_mode = c.p2;
}

// Data: "fKRORzgb", the 288-byte record, a 32-byte key field, two retry bytes.
void format(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  if (in.text(8) != "fKRORzgb") throw CardError(SW_WRONG_DATA);
  // All fields are read and the length is checked before the first write to the state, so
  // malformed data leaves the card unchanged.
  Bytes record = in.take(288);
  Bytes key = in.take(32);
  uint8_t retries = in.u8();
  // The second retry byte is consumed so that the length adds up, but its value is not used.
  in.u8();
  in.expect_end();
  CardState& s = card.state();
  // Only these four text fields come from the host's record, 64 bytes wide at 4 and 68 and 32
  // bytes wide at 132 and 164. The rest, such as the capacity at 216, keeps its present value.
  for (size_t off : {size_t{4}, size_t{68}, size_t{132}, size_t{164}}) {
    size_t width = off < 132 ? 64 : 32;
    std::copy(record.begin() + static_cast<std::ptrdiff_t>(off), record.begin() + static_cast<std::ptrdiff_t>(off + width),
              s.record.begin() + static_cast<std::ptrdiff_t>(off));
  }
  // The list is emptied before the reserved application is added, which would otherwise be cleared
  // with the others. The session slots go too, as their keys name applications that no longer
  // exist.
  s.applications.clear();
  s.next_app_id = 1;
  card.add_reserved_application();
  for (auto& slot : s.slots) slot.reset();
  // Only the first 16 bytes of the 32-byte key field become the key.
  s.dev_auth_key.assign(key.begin(), key.begin() + 16);
  // A zero retry byte keeps the present maximum; 10 sets both the maximum and the tries left to
  // 10.
  if (retries) s.dev_auth_max = retries;
  s.dev_auth_remaining = s.dev_auth_max;
  s.dev_authed = false;
}

void get_fs_max_cap(Card& card, const Command& c, Reply& r) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  r.data.assign(card.state().record.begin() + 216, card.state().record.begin() + 220);
}

void get_raw_hwsn(Card& card, const Command&, Reply& r) { append(r.data, card.state().hw_serial); }

void back_to_bootloader(Card&, const Command& c, Reply&) {
  if (std::string(c.data.begin(), c.data.end()) != "fKRORzgb") throw CardError(SW_WRONG_DATA);
}

void read_oem(Card& card, const Command& c, Reply& r) {
  size_t offset = static_cast<size_t>(c.p1) << 8 | c.p2;
  size_t count = c.le == 0 ? 0 : std::min<size_t>(c.le, 65536);
  const Bytes& oem = card.state().oem;
  // In a 4096-byte area, offset 0x0FF0 allows at most 16 bytes. A longer read is refused, not
  // shortened, and an absent Le reads nothing.
  if (offset + count > oem.size()) throw CardError(SW_WRONG_P1P2);
  r.data.assign(oem.begin() + static_cast<std::ptrdiff_t>(offset), oem.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

void write_oem(Card& card, const Command& c, Reply&) {
  size_t offset = static_cast<size_t>(c.p1) << 8 | c.p2;
  Bytes& oem = card.state().oem;
  // A write that would run past the end is refused whole, so no part of it is stored.
  if (offset + c.data.size() > oem.size()) throw CardError(SW_WRONG_P1P2);
  std::copy(c.data.begin(), c.data.end(), oem.begin() + static_cast<std::ptrdiff_t>(offset));
}

void lock_cos(Card& card, const Command&, Reply&) { card.state().cos_locked = true; }

void gen_random(Card& card, const Command& c, Reply& r) {
  if (c.p1 > 1) throw CardError(SW_WRONG_P1P2);
  if (!c.data.empty() || c.le == 0 || c.le > 1024) throw CardError(SW_WRONG_LENGTH);
  r.data = ossl::random_bytes(c.le);
  // P1 0 keeps the first 8 bytes as the challenge, padded with zeros when fewer were asked for; P1
  // 1 keeps the whole answer as the unblock challenge. Each leaves the other one alone.
  if (c.p1 == 0) {
    Bytes challenge(r.data.begin(), r.data.begin() + std::min<std::ptrdiff_t>(8, static_cast<std::ptrdiff_t>(r.data.size())));
    challenge.resize(8, 0);
    card.state().challenge = challenge;
  } else {
    card.state().unblock_challenge = r.data;
  }
}

void set_vfs_cursor(Card&, const Command& c, Reply&) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
}

}  // namespace

// SetLabel and SetSerialNumber share an INS and differ only in P1, as do the two information
// commands, so the fixed P1 values must stay distinct.
void add_device_commands(CommandTable& t) {
  t.add({
      {0x80, 0x02, 0x00, 0x00, "SetLabel", set_label, false},
      {0x80, 0x02, 0x01, 0x00, "SetSerialNumber", set_serial, false},
      {0x80, 0x04, 0x00, 0x00, "GetDevInfo", get_dev_info, false},
      {0x80, 0x04, 0x01, 0x00, "GetShortDevInfo", get_short_dev_info, false},
      {0x80, 0x10, 0x00, -1, "DevAuth", dev_auth, false},
      {0xC0, 0x36, 0x00, 0x00, "ChangeDevAuthKeyEx", change_dev_auth_key, false},
      {0xC0, 0x40, 0x00, -1, "LedControl", led_control, false},
      {0xC0, 0x00, -1, 0x00, "Format", format, false},
      {0xC0, 0x02, 0x00, 0x00, "GetFSMaxCap", get_fs_max_cap, false},
      {0xC0, 0x04, 0x00, 0x00, "GetRawHWSN", get_raw_hwsn, false},
      {0xC0, 0x06, 0x00, 0x00, "BackToBootloader", back_to_bootloader, false},
      {0xC0, 0x0A, -1, -1, "ReadOemInfo", read_oem, false},
      {0xC0, 0x0C, -1, -1, "WriteOemInfo", write_oem, false},
      {0xC0, 0x0E, 0x00, 0x00, "LockCos", lock_cos, false},
      {0x80, 0x50, -1, 0x00, "GenRandom", gen_random, false},
      {0xC0, 0x52, -1, -1, "SetvFSCursor", set_vfs_cursor, false},
  });
}

}  // namespace sim_token
