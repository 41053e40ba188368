// One command APDU: header, case code, command data, and the token's reply.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/types.h"

// Results of sc_apdu::serialize and sc_apdu::parse_reply.
enum : int {
  SC_APDU_OK = 0,
  SC_APDU_CHECK_FAILED = -1300,   // the object fails the checks of its case code
  SC_APDU_BUFFER_SHORT = -1303,   // the output buffer is shorter than the encoding
  SC_APDU_NO_ENCODING = -1400,    // the case code has no encoding, or the reply is too short
};

// Case codes: the low four bits are the ISO/IEC 7816-4 case, 0x10 selects extended
// length fields, 0x20 lets the encoder choose between short and extended.
enum : DWORD {
  SC_CASE_1 = 0x01,
  SC_CASE_2 = 0x02,
  SC_CASE_3 = 0x03,
  SC_CASE_4 = 0x04,
  SC_CASE_2_EXT = 0x12,
  SC_CASE_3_EXT = 0x13,
  SC_CASE_4_EXT = 0x14,
  SC_CASE_2_AUTO = 0x22,
  SC_CASE_3_AUTO = 0x23,
  SC_CASE_4_AUTO = 0x24,
};

// Class bytes of the command set.
enum : BYTE {
  SC_CLA_STANDARD = 0x80,
  SC_CLA_VENDOR = 0xC0,
  SC_CLA_STANDARD_MAC = 0x84,
  SC_CLA_VENDOR_MAC = 0xC4,
  SC_CLA_CHAINING = 0x10,
};

class sc_apdu {
 public:
  static constexpr size_t NAME_SIZE = 64;
  static constexpr LONG MAX_SHORT_LC = 255;
  static constexpr LONG MAX_SHORT_LE = 256;
  static constexpr LONG MAX_EXTENDED_LC = 65535;
  static constexpr LONG MAX_EXTENDED_LE = 65536;

  sc_apdu() = default;
  ~sc_apdu();
  sc_apdu(const sc_apdu&) = delete;
  sc_apdu& operator=(const sc_apdu&) = delete;

  // Clears every field, then stores the header and at most 64 characters of the name.
  sc_apdu& set_header(DWORD case_code, ULONG cla, ULONG ins, ULONG p1, ULONG p2, const char* name);
  // Replaces the command data with a copy of n bytes; Lc = n. Returns 0, or
  // SC_APDU_CHECK_FAILED for a null pointer with n > 0 or a count beyond the Lc range.
  int set_data(const BYTE* data, size_t n);
  void set_le(LONG n) { le_ = n; }
  sc_apdu& set_timeout(DWORD ms) {
    timeout_ = ms;
    return *this;
  }
  DWORD timeout() const { return timeout_; }
  BYTE set_chained();
  BYTE clear_chained();
  // A new object with the same case code, CLA, INS, P1, P2 and name; no data, Le 0, time-out 0.
  std::unique_ptr<sc_apdu> clone_header() const;

  // Encoded length for the case code (resolving 0x22..0x24 without storing it); 0 without encoding.
  DWORD encoded_length() const;
  // out == nullptr: *len = encoded length, returns 0 (size query). Otherwise checks the object and
  // writes the encoding; *len becomes the encoded length.
  int serialize(BYTE* out, DWORD* len);
  // Splits the reply into response data and SW1 SW2.
  int parse_reply(const BYTE* reply, size_t n);

  // Response data (nullptr when there is none) and its length.
  const BYTE* response(LONG* len) const;
  DWORD status_word() const { return sw1_ * 256 + sw2_; }

  DWORD case_code() const { return case_code_; }
  BYTE cla() const { return cla_; }
  BYTE ins() const { return ins_; }
  BYTE p1() const { return p1_; }
  BYTE p2() const { return p2_; }
  LONG lc() const { return lc_; }
  LONG le() const { return le_; }
  const BYTE* data() const { return data_.empty() ? nullptr : data_.data(); }
  DWORD data_length() const { return data_length_; }
  DWORD sw1() const { return sw1_; }
  DWORD sw2() const { return sw2_; }
  const char* name() const { return name_.data(); }

 private:
  static DWORD resolve(DWORD code, LONG le);
  static DWORD length_for(DWORD code, LONG lc);
  bool check() const;

  DWORD case_code_ = 0;
  BYTE cla_ = 0;
  BYTE ins_ = 0;
  BYTE p1_ = 0;
  BYTE p2_ = 0;
  LONG lc_ = 0;
  LONG le_ = 0;
  std::vector<BYTE> data_;
  DWORD data_length_ = 0;
  std::vector<BYTE> response_;
  DWORD sw1_ = 0;
  DWORD sw2_ = 0;
  std::array<char, NAME_SIZE + 1> name_{};
  DWORD timeout_ = 0;
};

// Owner of one command object; a null pointer means the builder produced none.
using sc_apdu_ptr = std::unique_ptr<sc_apdu>;
