// Base64 texts and tag-length headers from server replies: the Base64 decoders of the client library
// (with the encoder's round trip) and the TLV header reader.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/codec/Base64Decoder.h"
#include "clientapi/codec/TlvReader.h"
#include "common/fuzz_check.h"

namespace {

void DecodeText(const char* text, int n) {
  // Count, then decode into exactly the counted size and into one byte less.
  int counted = 0;
  Base64DecodeBuffer(text, n, nullptr, &counted);
  FUZZ_CHECK(counted >= 0 && counted <= n);
  std::unique_ptr<BYTE[]> out(new BYTE[counted > 0 ? counted : 1]);
  int len = counted;
  FUZZ_CHECK(Base64DecodeBuffer(text, n, out.get(), &len));
  FUZZ_CHECK(len == counted);
  if (counted > 0) {
    std::unique_ptr<BYTE[]> shortOut(new BYTE[counted - 1 > 0 ? counted - 1 : 1]);
    len = counted - 1;
    FUZZ_CHECK(!Base64DecodeBuffer(text, n, shortOut.get(), &len));
    FUZZ_CHECK(len == counted);
  }

  CBase64Decoder decoder;
  std::string decoded;
  int count = 0;
  decoder.Decode(text, n, decoded, count);
  FUZZ_CHECK(count == static_cast<int>(decoded.size()));
  FUZZ_CHECK(count <= n);
}

void RoundTrip(const BYTE* data, int n, int flags) {
  int capacity = Base64EncodedLength(n, flags);
  std::unique_ptr<char[]> text(new char[capacity + 1]);
  int textLen = capacity;
  FUZZ_CHECK(Base64EncodeBuffer(n > 0 ? data : reinterpret_cast<const BYTE*>(""), n, text.get(), &textLen, flags,
                                flags & 8 ? 1 : 0));
  FUZZ_CHECK(textLen >= 0 && textLen <= capacity);
  std::unique_ptr<BYTE[]> back(new BYTE[n > 0 ? n : 1]);
  int backLen = n;
  FUZZ_CHECK(Base64DecodeBuffer(text.get(), textLen, back.get(), &backLen));
  FUZZ_CHECK(backLen == n);
  FUZZ_CHECK(n == 0 || std::memcmp(back.get(), data, static_cast<size_t>(n)) == 0);
}

void ReadHeaders(const BYTE* data, int n) {
  CTlvReader reader;
  TlvTagLength tlv = {};
  if (reader.ReadTagLength(data, n, &tlv) == 0) {
    FUZZ_CHECK(tlv.iHeaderLen >= 2 && tlv.iHeaderLen <= n);
    FUZZ_CHECK(tlv.iType == data[0]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // Exact-size copies, so that any read past the given length is caught.
  std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  int n = static_cast<int>(size);
  DecodeText(text.get(), n);
  ReadHeaders(reinterpret_cast<const BYTE*>(text.get()), n);
  if (size > 0) RoundTrip(data + 1, n - 1, data[0] & 0x0F);
  return 0;
}
