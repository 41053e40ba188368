/*
 * Holds one command from header to reply: set_header resets the object, set_data and set_le fill
 * it, serialize encodes it and parse_reply stores the answer. The case code steers the encoding:
 * resolve turns an automatic code into a short or extended one, check tests the fields against it,
 * and kCaseForms gives the length. Because set_header clears everything, it has to come before
 * data, Le and time-out.
 */
#include "skf/apdu/sc_apdu.h"

#include <mbedtls/platform_util.h>

#include <climits>
#include <cstring>

namespace {

struct case_form {
  DWORD code;
  DWORD fixed_length;  // bytes besides the command data
  bool carries_data;
};

// Encoded form of every case code that has one.
const case_form kCaseForms[] = {
    {SC_CASE_1, 4, false},     {SC_CASE_2, 5, false},     {SC_CASE_3, 5, true},
    {SC_CASE_4, 5, true},      {SC_CASE_2_EXT, 7, false}, {SC_CASE_3_EXT, 7, true},
    {SC_CASE_4_EXT, 9, true},
};

const case_form* find_form(DWORD code) {
  for (const case_form& form : kCaseForms) {
    if (form.code == code) return &form;
  }
  return nullptr;
}

// Command data may carry PIN bytes: wipe it before it is released.
void wipe(std::vector<BYTE>& bytes) {
  // mbedtls_platform_zeroize is used because a plain memset before a release may be optimised
  // away.
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
  bytes.clear();
}

void put16(BYTE* p, LONG v) {
  p[0] = static_cast<BYTE>((v >> 8) & 0xFF);
  p[1] = static_cast<BYTE>(v & 0xFF);
}

}  // namespace

sc_apdu::~sc_apdu() { wipe(data_); }

sc_apdu& sc_apdu::set_header(DWORD case_code, ULONG cla, ULONG ins, ULONG p1, ULONG p2,
                             const char* name) {
  lc_ = 0;
  le_ = 0;
  wipe(data_);
  data_length_ = 0;
  response_.clear();
  sw1_ = 0;
  sw2_ = 0;
  name_.fill('\0');
  timeout_ = 0;
  case_code_ = case_code;
  cla_ = static_cast<BYTE>(cla);
  ins_ = static_cast<BYTE>(ins);
  p1_ = static_cast<BYTE>(p1);
  p2_ = static_cast<BYTE>(p2);
  if (name) {
    size_t n = 0;
    while (n < NAME_SIZE && name[n] != '\0') ++n;
    // name_ has 65 bytes and was just zeroed, so even a 64-character name stays terminated.
    std::memcpy(name_.data(), name, n);
  }
  return *this;
}

int sc_apdu::set_data(const BYTE* data, size_t n) {
  if ((data == nullptr && n > 0) || n > static_cast<size_t>(INT32_MAX)) return SC_APDU_CHECK_FAILED;
  // Wiped first, because assign may reallocate and release the old bytes as they are.
  wipe(data_);
  if (n > 0) data_.assign(data, data + n);
  lc_ = static_cast<LONG>(n);
  data_length_ = static_cast<DWORD>(n);
  return SC_APDU_OK;
}

BYTE sc_apdu::set_chained() {
  cla_ = static_cast<BYTE>(cla_ | SC_CLA_CHAINING);
  return cla_;
}

BYTE sc_apdu::clear_chained() {
  cla_ = static_cast<BYTE>(cla_ & ~SC_CLA_CHAINING);
  return cla_;
}

std::unique_ptr<sc_apdu> sc_apdu::clone_header() const {
  auto copy = std::make_unique<sc_apdu>();
  // cla_ is copied as it stands, so a chaining bit set earlier carries over.
  copy->set_header(case_code_, cla_, ins_, p1_, p2_, name_.data());
  return copy;
}

DWORD sc_apdu::resolve(DWORD code, LONG le) {
  if (code == SC_CASE_2_AUTO || code == SC_CASE_3_AUTO || code == SC_CASE_4_AUTO) {
    // Only Le decides the form: code 0x24 with Le 300 gives 0x04 | 0x10 = 0x14, and with Le 256 it
    // gives 0x04.
    return (code & 0x0F) | (le > MAX_SHORT_LE ? 0x10 : 0);
  }
  return code;
}

DWORD sc_apdu::length_for(DWORD code, LONG lc) {
  const case_form* form = find_form(code);
  if (!form) return 0;
  // Extended case 4 with 10 data bytes takes 9 + 10 = 19: four header bytes, three for Lc, the
  // data, two for Le.
  return form->fixed_length + (form->carries_data && lc > 0 ? static_cast<DWORD>(lc) : 0);
}

DWORD sc_apdu::encoded_length() const { return length_for(resolve(case_code_, le_), lc_); }

bool sc_apdu::check() const {
  const DWORD code = case_code_;
  if (lc_ < 0 || le_ < 0) return false;
  // Codes below 16 are the short forms. Larger ones need bit 0x10, so an automatic code that was
  // not resolved fails here.
  if (code < 16) {
    if (code != SC_CASE_1 && (le_ > MAX_SHORT_LE || lc_ > MAX_SHORT_LC)) return false;
  } else if ((code & 0x10) == 0 || le_ > MAX_EXTENDED_LE || lc_ > MAX_EXTENDED_LC) {
    return false;
  }
  const bool has_data = !data_.empty() && data_length_ != 0;
  switch (code & 0x0F) {
    case 1:
      return lc_ == 0 && data_length_ == 0 && le_ == 0;
    case 2:
      return data_length_ == 0;
    case 3:
      return has_data && lc_ != 0 && static_cast<DWORD>(lc_) == data_length_ && le_ == 0;
    case 4:
      return has_data && lc_ != 0 && static_cast<DWORD>(lc_) == data_length_;
    default:
      return false;
  }
}

int sc_apdu::serialize(BYTE* out, DWORD* len) {
  if (!len) return SC_APDU_CHECK_FAILED;
  // Stored, not just computed, because check and the field layout below read case_code_. A size
  // query therefore also fixes the form, and a later set_le no longer changes it.
  case_code_ = resolve(case_code_, le_);
  if (!out) {
    *len = encoded_length();
    return SC_APDU_OK;
  }
  if (!check()) return SC_APDU_CHECK_FAILED;
  const DWORD total = encoded_length();
  // Code 0x11 without data or Le passes check but has no row in kCaseForms, so it ends here.
  if (total == 0) return SC_APDU_NO_ENCODING;
  // *len keeps the caller's value on this path.
  if (*len < total) return SC_APDU_BUFFER_SHORT;

  BYTE* p = out;
  *p++ = cla_;
  *p++ = ins_;
  *p++ = p1_;
  *p++ = p2_;
  const bool extended = (case_code_ & 0x10) != 0;
  const DWORD number = case_code_ & 0x0F;
  if (number == 3 || number == 4) {
    if (extended) {
      *p++ = 0x00;
      // Extended Lc is a zero byte and then two bytes, high byte first: 300 becomes 00 01 2C.
      put16(p, lc_);
      p += 2;
    } else {
      *p++ = static_cast<BYTE>(lc_ & 0xFF);
    }
    // check has matched lc_ to data_length_, and set_data sets both from the same count, so
    // exactly Lc bytes follow.
    std::memcpy(p, data_.data(), data_.size());
    p += data_.size();
  } else if (number == 2) {
    // With no Lc field in front, the extended Le needs the leading zero byte itself.
    if (extended) *p++ = 0x00;
  }
  // Short case 4 carries no Le on the wire; short case 2 one byte; extended cases two bytes.
  if (number == 2 || (number == 4 && extended)) {
    // The largest Le wraps to zero in either form: 256 is sent as 00, 65536 as 00 00.
    if (extended) {
      put16(p, le_);
      p += 2;
    } else {
      *p++ = static_cast<BYTE>(le_ & 0xFF);
    }
  }
  *len = static_cast<DWORD>(p - out);
  return SC_APDU_OK;
}

int sc_apdu::parse_reply(const BYTE* reply, size_t n) {
  // n < 2 is tested before n - 2 is formed, which would wrap for a shorter reply. A refused reply
  // leaves the earlier one in place.
  if (!reply || n < 2 || n - 2 > static_cast<size_t>(INT32_MAX)) return SC_APDU_NO_ENCODING;
  sw1_ = reply[n - 2];
  sw2_ = reply[n - 1];
  if (n > 2) {
    // The status bytes come last: 01 02 90 00 gives the data 01 02 and the status word 0x9000.
    response_.assign(reply, reply + (n - 2));
  } else {
    response_.clear();
  }
  return SC_APDU_OK;
}

const BYTE* sc_apdu::response(LONG* len) const {
  // The returned pointer is into response_, so it holds only until the next parse_reply or
  // set_header.
  if (len) *len = static_cast<LONG>(response_.size());
  return response_.empty() ? nullptr : response_.data();
}
