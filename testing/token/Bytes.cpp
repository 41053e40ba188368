/*
 * Turns byte strings into upper-case hex and back, where the parser takes either case and skips
 * spaces, colons and tabs.
 */
#include "testing/token/Bytes.h"

#include <cctype>
#include <stdexcept>

namespace sim_token {

std::string to_hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Bytes from_hex(const std::string& text) {
  Bytes out;
  // The first digit of a pair waits here, and -1 means none does. Separators may even split a
  // pair, so "A :5" gives 0xA5.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex digit in '" + text + "'");
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in '" + text + "'");
  return out;
}

}  // namespace sim_token
