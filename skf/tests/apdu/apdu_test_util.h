// Hex helpers and the encoder wrapper shared by the command tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "skf/apdu/sc_apdu.h"

// Writes the high half of each byte first, so 0x3A becomes "3A"; the digits are upper case to
// match norm.
inline std::string hex(const BYTE* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0F];
  }
  return out;
}

inline std::string hex(const std::vector<BYTE>& v) { return hex(v.data(), v.size()); }

// Upper-case hex without blanks.
inline std::string norm(const std::string& s) {
  // The cast matters because isspace is undefined for negative char values.
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(c));
  }
  return out;
}

inline std::vector<BYTE> unhex(const std::string& s) {
  const std::string h = norm(s);
  std::vector<BYTE> out;
  // Takes whole digit pairs only: a last unpaired digit is dropped, so "ABC" gives the single byte
  // AB.
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<BYTE>(std::stoul(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<BYTE> pattern(size_t n, BYTE start = 0) {
  std::vector<BYTE> v(n);
  // Values wrap after FF, so a pattern longer than 256 bytes repeats.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(start + i);
  return v;
}

inline std::string repeat(const std::string& h, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += h;
  return out;
}

// The wire bytes of a command as hex, or "refused"/"error <code>".
inline std::string encode(sc_apdu* apdu) {
  // A null command is how a builder reports refused input.
  if (!apdu) return "refused";
  DWORD size = 0;
  // The first call, without a buffer, only asks for the size; the second writes the bytes and sets
  // len to the length used.
  int rc = apdu->serialize(nullptr, &size);
  if (rc != 0) return "error " + std::to_string(rc);
  std::vector<BYTE> out(size);
  DWORD len = size;
  rc = apdu->serialize(out.data(), &len);
  if (rc != 0) return "error " + std::to_string(rc);
  return hex(out.data(), len);
}

inline std::string encode(const sc_apdu_ptr& apdu) { return encode(apdu.get()); }

#include <functional>

// One built command and its expected wire bytes (hex, blanks allowed, "refused" when the
// builder must refuse the input).
struct command_case {
  const char* label;
  std::function<sc_apdu_ptr()> build;
  std::string expected;
  // Checked for built commands; a case that leaves it out expects 0.
  DWORD timeout = 0;
};

inline void check_commands(const std::vector<command_case>& cases) {
  for (const command_case& c : cases) {
    // Adds the case label to a failure message, as all cases share the same expectation lines.
    SCOPED_TRACE(c.label);
    sc_apdu_ptr apdu = c.build();
    // The result words stay as written, because norm would turn "refused" into "REFUSED" and strip
    // the blank from "error -1300", while encode returns them in lower case with the blank.
    const std::string expected = c.expected == "refused" || c.expected.rfind("error", 0) == 0
                                     ? c.expected
                                     : norm(c.expected);
    EXPECT_EQ(encode(apdu), expected);
    // A refused command has no object to ask for its timeout.
    if (apdu) {
      EXPECT_EQ(apdu->timeout(), c.timeout);
    }
  }
}

inline const BYTE* text_bytes(const char* s) { return reinterpret_cast<const BYTE*>(s); }
inline std::string text_hex(const std::string& s) {
  return hex(reinterpret_cast<const BYTE*>(s.data()), s.size());
}
