/*
 * Builds the token's device and PIN commands, each from a row of a constant table plus the
 * caller's values. Some builders hand the caller's bytes straight on, others pack an application
 * ID and further fields into a work buffer, and the challenge-based ones first derive a key and
 * encrypt. The caller must already hold the challenge when it calls those, since nothing here
 * fetches it and no state is kept between calls. Derived keys and the buffers of the _MS variants
 * are stack objects that wipe themselves on return.
 */
#include "skf/apdu/sc_dev_pin_builder.h"

#include <mbedtls/platform_util.h>

#include <vector>

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/crypto/sm4_mac.h"

namespace {

// Each enumerator is the index of its row in kRows, so a new command goes at the same position in
// both lists.
enum row_id {
  kSetLabel,
  kSetSerialNumber,
  kGetDevInfo,
  kGetShortDevInfo,
  kDevAuth,
  kChangeDevAuthKeyEx,
  kGetPinInfo,
  kVerifyPin,
  kChangePin,
  kChangePin_ms,
  kVerifyPin_MS,
  kUnblockPin,
  kUnblockPin_MS,
  kReloadPin,
  kRemoteUnblockPin,
  kClearSecureState,
  kLedControl,
  kRowCount
};

// Related commands share an instruction and differ in P1 or P2: the three unblock rows all use
// 0x1A, with P1/P2 of 00/00, 00/01 and 01/00. A row's P1 and P2 take effect where the builder
// passes them on; DevAuth, for one, passes its key index as P2 instead.
const command_row kRows[] = {
    {"SetLabel", 0x80, 0x02, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"SetSerialNumber", 0x80, 0x02, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"GetDevInfo", 0x80, 0x04, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"GetShortDevInfo", 0x80, 0x04, 0x01, 0x00, SC_CASE_2_EXT, 0},
    {"DevAuth", 0x80, 0x10, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ChangeDevAuthKeyEx", 0xC0, 0x36, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GetPinInfo", 0x80, 0x14, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"VerifyPin", 0x80, 0x18, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ChangePin", 0x84, 0x16, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ChangePin_ms", 0x84, 0x16, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"VerifyPin_MS", 0x80, 0x18, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"UnblockPin", 0x84, 0x1A, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"UnblockPin_MS", 0x84, 0x1A, 0x00, 0x01, SC_CASE_3_EXT, 0},
    {"ReloadPin", 0xC4, 0x34, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"RemoteUnblockPin", 0x84, 0x1A, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"ClearSecureState", 0x80, 0x1C, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"LedControl", 0xC0, 0x40, 0x00, 0x00, SC_CASE_3_EXT, 0},
};
// Compares counts only: two swapped rows would still compile and send the wrong command, so the
// order has to be kept by hand.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 128;
// Larger than kWork: after the 2-byte application ID, 254 bytes remain for the PIN field of
// VerifyPin_MS.
constexpr size_t kVerifyMsWork = 256;
constexpr size_t kChallengeText = 8;  // VerifyPin encrypts the random half of the challenge
constexpr size_t kMacSize = 4;
constexpr size_t kKeySize = 16;

const command_row& row(row_id id) { return kRows[id]; }

// Work buffer that wipes its PIN-bearing bytes when it goes.
class secret_work_buffer : public apdu_work_buffer {
 public:
  explicit secret_work_buffer(size_t capacity) : apdu_work_buffer(capacity) {}
  // Runs before the base destructor, so data() still points at live storage.
  // mbedtls_platform_zeroize is used because a plain memset just before destruction may be
  // optimized away.
  ~secret_work_buffer() { mbedtls_platform_zeroize(const_cast<BYTE*>(data()), size()); }
};

// Holds a derived key for the length of one builder call; the destructor clears it on each way
// out, including a null return from a helper.
struct pin_key {
  BYTE bytes[kKeySize] = {};
  ~pin_key() { mbedtls_platform_zeroize(bytes, sizeof(bytes)); }
};

// Gives the cryptogram's length before it is made: the text plus 2 bytes, padded by at least one
// byte to a multiple of 16. 13 characters give 16, 14 give 32, and an empty text still gives 16.
size_t cryptogram_size(size_t n) { return ((n + 2) / 16 + 1) * 16; }

// Tests the limit before reading the character, so a text of max characters with no terminator is
// not read past its end. A null text counts as empty.
size_t bounded_length(const char* text, size_t max) {
  size_t n = 0;
  if (text) {
    while (n < max && text[n] != '\0') ++n;
  }
  return n;
}

// Application ID, cryptogram of the text under the key, MAC of the text with the challenge as
// initial value. Refused when it does not fit the work buffer.
sc_apdu_ptr cryptogram_with_mac(row_id id, ULONG p2, ULONG app_id, const BYTE key[kKeySize],
                                const BYTE* challenge, const char* text, size_t n) {
  // Checked before any encryption. The longest text that fits has 109 characters: 2 + 112 + 4 =
  // 118 bytes. With 110 the cryptogram grows to 128 and the total of 134 exceeds 128.
  if (2 + cryptogram_size(n) + kMacSize > kWork) return nullptr;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  std::vector<BYTE> cryptogram = skf::pin_cryptogram(key, bytes, n);
  BYTE mac[kMacSize];
  // The MAC covers the clear text, not the cryptogram. The check above keeps n at 109 or less, so
  // the cast loses nothing.
  skf::sm4_mac4(key, challenge, bytes, static_cast<uint32_t>(n), mac);
  secret_work_buffer data(kWork);
  data.u16(app_id).bytes(cryptogram.data(), cryptogram.size()).bytes(mac, kMacSize);
  return new_command(row(id), row(id).p1, p2, data);
}

sc_apdu_ptr app_only(row_id id, ULONG p1, ULONG p2, ULONG app_id) {
  apdu_work_buffer data(kWork);
  data.u16(app_id);
  return new_command(row(id), p1, p2, data);
}

// Uses no work buffer, so the kWork limit does not apply to these commands.
sc_apdu_ptr pass_through(row_id id, ULONG p1, ULONG p2, const BYTE* data, size_t length) {
  return new_command(row(id), p1, p2, data, length);
}

}  // namespace

sc_apdu_ptr sc_dev_pin_builder::SetLabel(const char* label) {
  return pass_through(kSetLabel, 0x00, 0x00, reinterpret_cast<const BYTE*>(label),
                      text_length(label));
}

// Shares instruction 0x02 with SetLabel; the row's P1 of 1 tells the two apart.
sc_apdu_ptr sc_dev_pin_builder::SetSerialNumber(const char* serial_number) {
  return pass_through(kSetSerialNumber, row(kSetSerialNumber).p1, 0x00,
                      reinterpret_cast<const BYTE*>(serial_number), text_length(serial_number));
}

sc_apdu_ptr sc_dev_pin_builder::GetDevInfo() { return new_command(row(kGetDevInfo)); }

sc_apdu_ptr sc_dev_pin_builder::GetShortDevInfo() { return new_command(row(kGetShortDevInfo)); }

sc_apdu_ptr sc_dev_pin_builder::DevAuth(ULONG key_index, const BYTE* data, ULONG length) {
  return pass_through(kDevAuth, 0x00, key_index, data, length);
}

sc_apdu_ptr sc_dev_pin_builder::ChangeDevAuthKeyEx(const BYTE* data, ULONG length) {
  return pass_through(kChangeDevAuthKeyEx, 0x00, 0x00, data, length);
}

sc_apdu_ptr sc_dev_pin_builder::GetPinInfo(ULONG pin_type, ULONG app_id) {
  return app_only(kGetPinInfo, 0x00, pin_type, app_id);
}

// The PIN itself is not sent: it yields the key that encrypts the first 8 challenge bytes. The
// data holds no PIN text, so a plain work buffer is enough.
sc_apdu_ptr sc_dev_pin_builder::VerifyPin(const BYTE* challenge, ULONG pin_type, ULONG app_id,
                                          const char* pin) {
  if (!challenge) return nullptr;
  pin_key key;
  skf::pin_key_verify(pin, key.bytes);
  std::vector<BYTE> cryptogram = skf::pin_cryptogram(key.bytes, challenge, kChallengeText);
  apdu_work_buffer data(kWork);
  data.u16(app_id).bytes(cryptogram.data(), cryptogram.size());
  return new_command(row(kVerifyPin), 0x00, pin_type, data);
}

// The old PIN yields the key and the new PIN is the text encrypted under it. The new PIN is not
// cut here, so one longer than 109 characters gives null.
sc_apdu_ptr sc_dev_pin_builder::ChangePin(const BYTE* challenge, ULONG pin_type, ULONG app_id,
                                          const char* old_pin, const char* new_pin) {
  if (!challenge) return nullptr;
  pin_key key;
  skf::pin_key_change(old_pin, key.bytes);
  return cryptogram_with_mac(kChangePin, pin_type, app_id, key.bytes, challenge, new_pin,
                             text_length(new_pin));
}

// Needs no challenge and adds no MAC. The old PIN goes in at full length and the new one directly
// after it, with no length field between; a 20-byte new PIN is cut to 16.
sc_apdu_ptr sc_dev_pin_builder::ChangePin_ms(ULONG pin_type, ULONG app_id, const BYTE* old_pin,
                                             ULONG old_length, const BYTE* new_pin,
                                             ULONG new_length) {
  secret_work_buffer data(kWork);
  data.u16(app_id).bytes(old_pin, old_length).bytes(new_pin,
                                                    new_length < MS_NEW_PIN_MAX ? new_length
                                                                                : MS_NEW_PIN_MAX);
  return new_command(row(kChangePin_ms), row(kChangePin_ms).p1, pin_type, data);
}

sc_apdu_ptr sc_dev_pin_builder::VerifyPin_MS(ULONG pin_type, ULONG app_id, const BYTE* pin,
                                             ULONG length) {
  secret_work_buffer data(kVerifyMsWork);
  data.u16(app_id).bytes(pin, length);
  return new_command(row(kVerifyPin_MS), row(kVerifyPin_MS).p1, pin_type, data);
}

// The administrator PIN takes the place ChangePin gives the old PIN. Cutting the new PIN at 64
// characters caps the cryptogram at 80 bytes and the data at 86, so the size check passes.
sc_apdu_ptr sc_dev_pin_builder::UnblockPin(const BYTE* challenge, ULONG app_id,
                                           const char* admin_pin, const char* new_user_pin) {
  if (!challenge) return nullptr;
  pin_key key;
  skf::pin_key_change(admin_pin, key.bytes);
  return cryptogram_with_mac(kUnblockPin, row(kUnblockPin).p2, app_id, key.bytes, challenge,
                             new_user_pin, bounded_length(new_user_pin, PIN_TEXT_MAX));
}

// The new PIN is a C string here, so it ends at its terminator or after 16 characters, while the
// administrator PIN is taken by its given length.
sc_apdu_ptr sc_dev_pin_builder::UnblockPin_MS(ULONG app_id, const BYTE* admin_pin,
                                              ULONG admin_length, const char* new_user_pin) {
  secret_work_buffer data(kWork);
  data.u16(app_id)
      .bytes(admin_pin, admin_length)
      .bytes(reinterpret_cast<const BYTE*>(new_user_pin),
             bounded_length(new_user_pin, MS_NEW_PIN_MAX));
  return new_command(row(kUnblockPin_MS), row(kUnblockPin_MS).p1, row(kUnblockPin_MS).p2, data);
}

// Needs the full 16 challenge bytes, which are read both as key and as the MAC's initial value.
// The PIN is cut at 64 characters as in UnblockPin.
sc_apdu_ptr sc_dev_pin_builder::ReloadPin(const BYTE* challenge, ULONG app_id, const char* pin) {
  if (!challenge) return nullptr;
  return cryptogram_with_mac(kReloadPin, row(kReloadPin).p2, app_id, challenge, challenge, pin,
                             bounded_length(pin, PIN_TEXT_MAX));
}

// The caller supplies the finished bytes; up to 126 of them fit after the application ID.
sc_apdu_ptr sc_dev_pin_builder::RemoteUnblockPin(ULONG app_id, const BYTE* bytes, ULONG length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).bytes(bytes, length);
  return new_command(row(kRemoteUnblockPin), row(kRemoteUnblockPin).p1, 0x00, data);
}

sc_apdu_ptr sc_dev_pin_builder::ClearSecureState(ULONG app_id) {
  return app_only(kClearSecureState, 0x00, 0x00, app_id);
}

// The mode travels in P2 and the value as the 4 data bytes.
sc_apdu_ptr sc_dev_pin_builder::LedControl(ULONG led_mode, ULONG led_value) {
  apdu_work_buffer data(kWork);
  data.u32(led_value);
  return new_command(row(kLedControl), 0x00, led_mode, data);
}
