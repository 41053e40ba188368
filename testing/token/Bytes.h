// Byte strings and big-endian field helpers of the simulated token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/token/CardError.h"

namespace sim_token {

using Bytes = std::vector<uint8_t>;

inline void put_be16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void put_le32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint32_t get_le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Left-pads (or keeps the last n bytes of) a big-endian number to exactly n bytes.
inline Bytes fit_left(const Bytes& value, size_t n) {
  if (value.size() >= n) return Bytes(value.end() - static_cast<std::ptrdiff_t>(n), value.end());
  Bytes out(n - value.size(), 0);
  append(out, value);
  return out;
}

std::string to_hex(const Bytes& bytes);
// Parses hex digits, ignoring spaces and colons; throws std::invalid_argument on other characters.
Bytes from_hex(const std::string& text);

// Reads command data field by field; a read beyond the end throws CardError(0x6700).
class ByteReader {
 public:
  explicit ByteReader(const Bytes& data) : data_(data) {}
  uint8_t u8() { need(1); return data_[pos_++]; }
  uint16_t be16() { need(2); uint16_t v = get_be16(&data_[pos_]); pos_ += 2; return v; }
  uint32_t be32() { need(4); uint32_t v = get_be32(&data_[pos_]); pos_ += 4; return v; }
  uint32_t le32() { need(4); uint32_t v = get_le32(&data_[pos_]); pos_ += 4; return v; }
  Bytes take(size_t n) {
    need(n);
    Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  Bytes rest() { return take(left()); }
  std::string text(size_t n) { Bytes b = take(n); return std::string(b.begin(), b.end()); }
  std::string text_rest() { return text(left()); }
  size_t left() const { return data_.size() - pos_; }
  void expect_end() const { if (pos_ != data_.size()) throw CardError(0x6700); }

 private:
  void need(size_t n) const { if (data_.size() - pos_ < n) throw CardError(0x6700); }
  const Bytes& data_;
  size_t pos_ = 0;
};

}  // namespace sim_token
