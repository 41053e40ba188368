/*
 * Appends fields one after another to a fixed block, with reserve as the one place that checks
 * space and moves the position. Each writer returns the buffer, so calls chain without tests in
 * between. The first failure sticks: later non-empty writes do nothing, and the user asks ok()
 * once at the end.
 */
#include "skf/apdu/apdu_work_buffer.h"

#include <cstring>

size_t text_length(const char* s) { return s ? std::strlen(s) : 0; }

BYTE* apdu_work_buffer::reserve(size_t n) {
  // pos_ never exceeds capacity_, so this subtraction cannot wrap, while pos_ + n could. With
  // capacity 128 and pos_ 120, 8 bytes fit and 9 fail.
  if (failed_ || n > capacity_ - pos_) {
    failed_ = true;
    return nullptr;
  }
  BYTE* p = bytes_.get() + pos_;
  pos_ += n;
  return p;
}

apdu_work_buffer& apdu_work_buffer::u8(ULONG v) {
  if (BYTE* p = reserve(1)) p[0] = static_cast<BYTE>(v);
  return *this;
}

apdu_work_buffer& apdu_work_buffer::u16(ULONG v) {
  if (BYTE* p = reserve(2)) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
  }
  return *this;
}

apdu_work_buffer& apdu_work_buffer::u16le(ULONG v) {
  if (BYTE* p = reserve(2)) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
  }
  return *this;
}

apdu_work_buffer& apdu_work_buffer::u32(ULONG v) {
  if (BYTE* p = reserve(4)) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
  }
  return *this;
}

apdu_work_buffer& apdu_work_buffer::u32le(ULONG v) {
  if (BYTE* p = reserve(4)) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
  }
  return *this;
}

apdu_work_buffer& apdu_work_buffer::bytes(const BYTE* src, size_t n) {
  // Tested before the pointer, so a null source with no bytes is valid.
  if (n == 0) return *this;
  if (!src) {
    failed_ = true;
    return *this;
  }
  if (BYTE* p = reserve(n)) std::memcpy(p, src, n);
  return *this;
}

apdu_work_buffer& apdu_work_buffer::text(const char* s) {
  return bytes(reinterpret_cast<const BYTE*>(s), text_length(s));
}

apdu_work_buffer& apdu_work_buffer::padded(const BYTE* src, size_t n, size_t width) {
  if (BYTE* p = reserve(width)) {
    const size_t copied = src ? (n < width ? n : width) : 0;
    if (copied > 0) std::memcpy(p, src, copied);
    std::memset(p + copied, 0, width - copied);
  }
  return *this;
}

apdu_work_buffer& apdu_work_buffer::counted_text(const char* s) {
  const size_t n = text_length(s);
  if (n > 0xFFFF) {
    // Refused before the prefix is written, since u16 would cut 65536 down to 0.
    fail();
    return *this;
  }
  return u16(static_cast<ULONG>(n)).text(s);
}
