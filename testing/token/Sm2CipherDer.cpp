/*
 * Converts SM2 signatures and ciphertexts between DER and fixed-width layouts. Readers walk a
 * SEQUENCE with der_read, which advances a position through the buffer; writers build the inner
 * elements first, because the outer length depends on them. Integers change width on the way: DER
 * drops leading zeros and the token form needs 32 bytes. Malformed input ends in a CardError.
 */
#include "testing/token/Sm2CipherDer.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace sim_token {

namespace {

// Uses the shortest form: 100 is 64, 200 is 81 C8, 300 is 82 01 2C. The length must fit in 16
// bits.
void der_length(Bytes& out, size_t len) {
  if (len < 128) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0x82);
    put_be16(out, static_cast<uint32_t>(len));
  }
}

void der_element(Bytes& out, uint8_t tag, const Bytes& body) {
  out.push_back(tag);
  der_length(out, body.size());
  append(out, body);
}

Bytes der_integer_body(const Bytes& value) {
  size_t i = 0;
  while (i + 1 < value.size() && value[i] == 0) ++i;
  Bytes body(value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
  // DER integers are signed, so a set top bit needs a zero in front: 00 00 8F is first stripped to
  // 8F, then written as 00 8F. An empty value becomes a single zero.
  if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
  return body;
}

// Reads one element of the expected tag; throws CardError(0x6A80) on malformed input.
Bytes der_read(const Bytes& in, size_t& pos, uint8_t tag) {
  if (pos + 2 > in.size() || in[pos] != tag) throw CardError(SW_WRONG_DATA);
  size_t len = in[pos + 1];
  pos += 2;
  if (len & 0x80) {
    size_t count = len & 0x7F;
    // A count of zero would be the indefinite form, which DER does not allow; more than two length
    // bytes are refused as well.
    if (count == 0 || count > 2 || pos + count > in.size()) throw CardError(SW_WRONG_DATA);
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | in[pos++];
  }
  if (pos + len > in.size()) throw CardError(SW_WRONG_DATA);
  Bytes body(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + len));
  pos += len;
  return body;
}

}  // namespace

Bytes sm2_signature_from_der(const Bytes& der) {
  size_t pos = 0;
  Bytes seq = der_read(der, pos, 0x30);
  size_t inner = 0;
  Bytes r = der_read(seq, inner, 0x02);
  Bytes s = der_read(seq, inner, 0x02);
  // An INTEGER body can have 33 bytes because of its sign zero, or fewer than 32 when leading
  // zeros were dropped, so both halves are brought to 32.
  Bytes out = fit_left(r, 32);
  append(out, fit_left(s, 32));
  return out;
}

Bytes sm2_signature_to_der(const Bytes& rs) {
  if (rs.size() != 64) throw CardError(SW_WRONG_LENGTH);
  Bytes body;
  der_element(body, 0x02, der_integer_body(Bytes(rs.begin(), rs.begin() + 32)));
  der_element(body, 0x02, der_integer_body(Bytes(rs.begin() + 32, rs.end())));
  Bytes out;
  der_element(out, 0x30, body);
  return out;
}

Bytes sm2_cipher_der_to_token(const Bytes& der) {
  size_t pos = 0;
  Bytes seq = der_read(der, pos, 0x30);
  size_t inner = 0;
  Bytes x = der_read(seq, inner, 0x02);
  Bytes y = der_read(seq, inner, 0x02);
  Bytes hash = der_read(seq, inner, 0x04);
  Bytes cipher = der_read(seq, inner, 0x04);
  Bytes out;
  // Writes the fixed start 00 00 01 00, which sm2_cipher_token_to_der requires along with the 04
  // after it.
  put_be32(out, 256);
  out.push_back(0x04);
  append(out, fit_left(x, 32));
  append(out, fit_left(y, 32));
  append(out, fit_left(hash, 32));
  put_be32(out, static_cast<uint32_t>(cipher.size()));
  append(out, cipher);
  return out;
}

Bytes sm2_cipher_token_to_der(const Bytes& token) {
  ByteReader r(token);
  if (r.be32() != 256 || r.u8() != 0x04) throw CardError(SW_WRONG_DATA);
  Bytes x = r.take(32);
  Bytes y = r.take(32);
  Bytes hash = r.take(32);
  uint32_t len = r.be32();
  Bytes cipher = r.take(len);
  Bytes body;
  der_element(body, 0x02, der_integer_body(x));
  der_element(body, 0x02, der_integer_body(y));
  der_element(body, 0x04, hash);
  der_element(body, 0x04, cipher);
  Bytes out;
  der_element(out, 0x30, body);
  return out;
}

}  // namespace sim_token
