// Digest commands: SM3 (with the signer's Z value), SHA-1, SHA-256, MD5, SHA-384, SHA-512.
#include <algorithm>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"
#include "testing/token/Sm2Exchange.h"

namespace sim_token {

namespace {

// Maps the P2 of DigestInit to the name handed to ossl::digest; an unknown ID throws.
const char* digest_name(uint8_t hash_id) {
  switch (hash_id) {
    case 1: return "SM3";
    case 2: return "SHA1";
    case 3: return "SHA256";
    case 0x81: return "MD5";
    case 0x82: return "SHA384";
    case 0x83: return "SHA512";
    default: throw CardError(SW_WRONG_P1P2);
  }
}

// Builds the new state aside and stores it last, so a refused command leaves a running digest as
// it was. The optional data is 256, X, Y, the ID length and the ID, and is accepted for SM3 only.
void digest_init(Card& card, const Command& c, Reply&) {
  DigestState d;
  d.md = digest_name(c.p2);
  if (!c.data.empty()) {
    ByteReader in(c.data);
    if (in.be32() != 256 || c.p2 != 1) throw CardError(SW_WRONG_DATA);
    Bytes x = in.take(32);
    Bytes y = in.take(32);
    Bytes id = in.take(in.be32());
    in.expect_end();
    d.prefix = Sm2Exchange::z_value(id, Sm2Point{x, y});
  }
  d.active = true;
  card.state().digest = std::move(d);
}

DigestState& active(Card& card) {
  if (!card.state().digest.active) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  return card.state().digest;
}

// The input is collected and hashed in one go here: prefix, updates, then the last piece. The
// state is reset afterwards, so further data needs a new DigestInit.
Bytes finish(Card& card, const Bytes& last) {
  DigestState& d = active(card);
  Bytes input = d.prefix;
  append(input, d.data);
  append(input, last);
  Bytes out = ossl::digest(d.md.c_str(), input);
  card.state().digest = DigestState{};
  return out;
}

void digest_once(Card& card, const Command& c, Reply& r) {
  // The one-step form is refused once an update has added data.
  if (!active(card).data.empty()) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  r.data = finish(card, c.data);
}

void digest_update(Card& card, const Command& c, Reply&) { append(active(card).data, c.data); }
void digest_final(Card& card, const Command& c, Reply& r) { r.data = finish(card, c.data); }

void digest_file_update(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  size_t offset = in.be16();
  size_t length = in.be16();
  FileState& f = card.file(a, in.text(in.be16()));
  in.expect_end();
  card.require_rights(a, f.read_rights);
  if (offset > f.data.size()) throw CardError(0x6B00);
  // Reading 20 bytes at offset 90 of a 100-byte file adds 10. An offset equal to the file size
  // passes the check above and adds nothing.
  size_t n = std::min(length, f.data.size() - offset);
  auto begin = f.data.begin() + static_cast<std::ptrdiff_t>(offset);
  append(active(card).data, Bytes(begin, begin + static_cast<std::ptrdiff_t>(n)));
}

}  // namespace

void add_digest_commands(CommandTable& t) {
  t.add({
      {0x80, 0xB4, -1, -1, "DigestInit", digest_init, false},
      {0x80, 0xB6, 0x00, 0x00, "Digest", digest_once, false},
      {0x80, 0xB8, -1, 0x00, "DigestUpdate", digest_update, false},
      {0x80, 0xBA, 0x00, 0x00, "DigestFinal", digest_final, false},
      {0xC0, 0x90, 0x00, 0x00, "DigestFileUpdate", digest_file_update, false},
  });
}

}  // namespace sim_token
