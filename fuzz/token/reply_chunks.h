// The token reply-path targets' input: pieces of a 2-byte big-endian length followed by that many
// reply bytes, handed out in order. An exhausted input answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class ReplyPieces {
 public:
  ReplyPieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::vector<uint8_t> Next() {
    if (size_ - pos_ < 2) return {};
    size_t n = static_cast<size_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    if (n > size_ - pos_) n = size_ - pos_;
    std::vector<uint8_t> piece(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
