// DER walker and PKCS#7 signed-data readers of the client library, on messages from the server.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientapi/codec/DerReader.h"
#include "clientapi/codec/Pkcs7Parser.h"
#include "common/fuzz_check.h"

namespace {

// An empty range may sit exactly at the end: with size 5, p = begin + 5 and n = 0 passes, while n
// = 1 fails.
bool Inside(const BYTE* p, int n, const BYTE* begin, int size) {
  return n >= 0 && p >= begin && p + n <= begin + size;
}

// Walks every item, entering constructed ones, with the cursor rules.
void Walk(der::Cursor cursor, const BYTE* begin, int size, int depth) {
  // Nested items recurse, so the depth limit of 64 bounds the stack on input made of containers
  // within containers.
  while (cursor.Left() > 0 && depth < 64) {
    BYTE tag = cursor.Data()[0];
    der::Item item;
    // Take is asked for the tag just peeked, so a tag mismatch cannot end the walk here.
    if (cursor.Take(tag, &item) != 0) return;
    FUZZ_CHECK(Inside(item.pbValue, item.iValueLen, begin, size));
    FUZZ_CHECK(item.iTotalLen == item.iHeaderLen + item.iValueLen);
    FUZZ_CHECK(cursor.Left() >= 0);
    if (tag & 0x20) Walk(der::Cursor(item.pbValue, item.iValueLen), begin, size, depth + 1);
  }
}

void ReadTlvForms(const BYTE* p, int n) {
  // Tries the input's own first byte, which gets past the tag comparison, and then 0x30 (SEQUENCE)
  // whatever the input starts with.
  BYTE tags[2] = {n > 0 ? p[0] : BYTE(0x30), 0x30};
  for (BYTE tag : tags) {
    BYTE* rest = nullptr;
    int restLen = -1, valueLen = -1, headerLen = -1;
    if (ReadTlv(p, n, tag, &rest, &restLen, &valueLen, &headerLen) == 0) {
      // A header has at least a tag byte and a length byte. For 30 03 plus three value bytes,
      // headerLen is 2 and valueLen 3, which needs n >= 5.
      FUZZ_CHECK(headerLen >= 2 && valueLen >= 0 && headerLen + valueLen <= n);
      FUZZ_CHECK(restLen >= 0 && restLen <= n - 1);
    }
    free(rest);
  }
  const char* name = nullptr;
  AlgorithmNameFromOid(p, n, &name);
}

// Runs the outer reader first, then hands the same raw bytes to each inner reader, so those are
// exercised even when the outer structure does not parse. Each result struct starts zeroed and is
// freed whether or not parsing succeeded.
void ReadSignedData(const BYTE* p, int n) {
  SignedDataFields sd = {};
  if (ParseContentInfo(p, n, &sd) == 0) {
    FUZZ_CHECK(sd.iContentLen >= 0 && sd.iContentLen <= n);
    FUZZ_CHECK(sd.signer.iSignatureLen >= 0 && sd.signer.iSignatureLen <= n);
    if (sd.signer.pbSignedAttrs) {
      SignedAttrFields attrs = {};
      ParseSignedAttributes(sd.signer.pbSignedAttrs, sd.signer.iSignedAttrsLen, &attrs);
      FreeSignedAttributes(&attrs);
    }
  }
  FreeSignedData(&sd);

  SignedDataFields inner = {};
  ParseSignedData(p, n, &inner);
  FreeSignedData(&inner);

  SignerInfoFields si = {};
  ParseSignerInfo(p, n, &si);
  FreeSignerInfo(&si);

  SignedAttrFields attrs = {};
  ParseSignedAttributes(p, n, &attrs);
  FreeSignedAttributes(&attrs);

  int itemLen = 0, contentLen = 0;
  BYTE* content = nullptr;
  // The lengths must nest: content within the item, the item within the input.
  if (ParseEncapContentInfo(p, n, &itemLen, &content, &contentLen) == 0)
    FUZZ_CHECK(itemLen <= n && contentLen <= itemLen);
  free(content);

  const char* alg = nullptr;
  BYTE* sig = nullptr;
  int sigLen = 0;
  ParseMessageSignerInfo(p, n, &alg, &sig, &sigLen);
  free(sig);
}

void ReadSignedMessage(const BYTE* p, int n) {
  // The lengths start at -1, so a successful parse that leaves one of the checked lengths unset
  // fails the >= 0 checks below.
  int detached = -1, contentLen = -1, certsLen = -1, sigLen = -1;
  BYTE *content = nullptr, *certs = nullptr, *sig = nullptr;
  const char* alg = nullptr;
  int r = ParseSignedMessage(p, n, &detached, &content, &contentLen, &certs, &certsLen, &alg, &sig, &sigLen);
  if (r == 0) {
    FUZZ_CHECK(contentLen >= 0 && contentLen <= n && certsLen >= 0 && certsLen <= n);
    FUZZ_CHECK(sigLen >= 0 && sigLen <= n);
  } else {
    // Nothing half-made is handed out.
    FUZZ_CHECK(content == nullptr && certs == nullptr && sig == nullptr);
  }
  free(content);
  free(certs);
  free(sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap also keeps the size within int, which the readers take as their length.
  if (size > 1 << 20) return 0;
  std::vector<BYTE> der(data, data + size);
  const BYTE* p = der.empty() ? nullptr : der.data();
  int n = static_cast<int>(der.size());
  Walk(der::Cursor(p, n), p, n, 0);
  ReadTlvForms(p, n);
  ReadSignedData(p, n);
  ReadSignedMessage(p, n);
  return 0;
}
