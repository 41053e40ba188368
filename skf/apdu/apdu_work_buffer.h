// Bounded buffer in which a builder assembles a command's data field.
// Writing past the capacity, or from a missing source, writes nothing and marks the buffer failed.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/types.h"

class apdu_work_buffer {
 public:
  // Not zero-filled: only the written bytes are ever read.
  explicit apdu_work_buffer(size_t capacity) : bytes_(new BYTE[capacity]), capacity_(capacity) {}

  apdu_work_buffer& u8(ULONG v);
  apdu_work_buffer& u16(ULONG v);     // low 16 bits, big-endian
  apdu_work_buffer& u32(ULONG v);     // big-endian
  apdu_work_buffer& u32le(ULONG v);   // little-endian
  apdu_work_buffer& u16le(ULONG v);   // low 16 bits, little-endian
  apdu_work_buffer& bytes(const BYTE* p, size_t n);
  // Characters up to the terminator, without it; a null text is empty.
  apdu_work_buffer& text(const char* s);
  // At most width bytes of p, then zeros up to width.
  apdu_work_buffer& padded(const BYTE* p, size_t n, size_t width);
  // A 16-bit big-endian length followed by the characters of the text.
  apdu_work_buffer& counted_text(const char* s);

  // Marks the assembly as refused.
  void fail() { failed_ = true; }
  bool ok() const { return !failed_; }
  const BYTE* data() const { return bytes_.get(); }
  size_t size() const { return pos_; }

 private:
  BYTE* reserve(size_t n);

  std::unique_ptr<BYTE[]> bytes_;
  size_t capacity_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Length of a text without its terminator; 0 for a null text.
size_t text_length(const char* s);
