// RSA commands: key pairs of containers and of token memory, signatures, encryption, session-key export.
#include <algorithm>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"

namespace sim_token {

namespace {

// Borrowed pointers into the card's state; they own nothing and are meant to last for one command.
struct Target {
  ApplicationState* app;
  ContainerState* cont;
};

// Consumes four bytes: the application id, then the id of a container within that application. The
// order matters, as the second lookup depends on the first.
Target target(Card& card, ByteReader& in) {
  ApplicationState& a = card.app(in.be16());
  return {&a, &card.container(a, in.be16())};
}

// Nonzero selects the signature key, zero the exchange key. Returning the pointer by reference
// lets callers replace the key in the container.
std::shared_ptr<KeyPair>& slot_of(ContainerState& c, uint8_t selector) { return selector ? c.sign_key : c.exchange_key; }

const KeyPair& rsa_key(ContainerState& c, uint8_t selector) {
  const auto& key = slot_of(c, selector);
  // An empty slot and a key of another kind, such as SM2, get the same answer, so callers can go
  // straight to RSA operations.
  if (!key || !key->is_rsa()) throw CardError(SW_KEY_NOT_FOUND);
  return *key;
}

// One row ties the hash id of a command's P2 to a digest name and its encoded prefix. Name and
// prefix must belong to the same hash, since the prefix states the algorithm and the digest
// length.
struct HashRow {
  uint8_t id;
  const char* md;
  const char* digest_info;   // DER prefix of the DigestInfo
};

const HashRow kHashes[] = {
    {1, "SM3", "3030300c06082a811ccf5501831105000420"},
    {2, "SHA1", "3021300906052b0e03021a05000414"},
    {3, "SHA256", "3031300d060960864801650304020105000420"},
    {0x81, "MD5", "3020300c06082a864886f70d020505000410"},
    {0x82, "SHA384", "3041300d060960864801650304020205000430"},
    {0x83, "SHA512", "3051300d060960864801650304020305000440"},
};

// What a PKCS#1 signature covers: the bytes as given for 0x80, else the DigestInfo of their hash.
Bytes signed_block(uint8_t hash_id, const Bytes& data) {
  // Handled ahead of the table, which has no row for 0x80: the host supplies the finished block.
  if (hash_id == 0x80) return data;
  for (const HashRow& h : kHashes) {
    if (h.id != hash_id) continue;
    Bytes block = from_hex(h.digest_info);
    // For id 3 the 19-byte prefix is followed by the 32-byte SHA-256 digest, giving a block of 51
    // bytes.
    append(block, ossl::digest(h.md, data));
    return block;
  }
  throw CardError(SW_WRONG_P1P2);
}

// Recovers the signed block with the public key and compares it with the one built from the data.
void verify_block(const KeyPair& key, uint8_t hash_id, const Bytes& data, const Bytes& sig) {
  Bytes recovered;
  try {
    recovered = key.rsa_verify_recover(sig);
  } catch (const CardError&) {
    // A signature that cannot be opened gets the same status as one that opens to the wrong block.
    // signed_block stays outside the try, so an unknown hash id keeps its own status.
    throw CardError(SW_VERIFY_FAILED);
  }
  if (recovered != signed_block(hash_id, data)) throw CardError(SW_VERIFY_FAILED);
}

// Modulus and exponent with no header: for 2048 bits the widths asked for are 256 and 4, for 1024
// bits 128 and 4. The host tells the sizes apart by the length.
Bytes key_reply(const KeyPair& key) {
  Bytes out = key.rsa_component("n", static_cast<size_t>(key.bits()) / 8);
  append(out, key.rsa_component("e", 4));
  return out;
}

// Length and login are checked before the slow key generation. The slot is assigned last, so a
// refused command leaves the old key in place, while a successful one replaces it.
void generate_into(Card& card, const Command& c, Reply& r, uint8_t selector) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint16_t bits = in.be16();
  in.expect_end();
  if (bits != 1024 && bits != 2048) throw CardError(SW_WRONG_DATA);
  card.require_user(*t.app);
  slot_of(*t.cont, selector) = KeyPair::generate_rsa(bits);
  r.data = key_reply(*slot_of(*t.cont, selector));
}

// This form has no selector and always fills the signature slot; the extended form below takes the
// selector from P1.
void gen_rsa_key_pair(Card& card, const Command& c, Reply& r) { generate_into(card, c, r, 1); }
void gen_rsa_key_pair_ex(Card& card, const Command& c, Reply& r) { generate_into(card, c, r, c.p1); }

// The 1164-byte private-key blob as it lies in host memory: AlgID and BitLen little-endian,
// the numbers right-aligned in fields of 256 (N, D), 4 (E) and 128 bytes (P, Q, DP, DQ, QInv).
std::shared_ptr<KeyPair> key_from_blob(const Bytes& blob) {
  // The field offsets below are fixed, so this exact size keeps them in range: 8 + 256 + 4 + 256 +
  // 5 * 128 = 1164.
  if (blob.size() != 1164) throw CardError(SW_WRONG_LENGTH);
  uint32_t bits = get_le32(&blob[4]);
  if (bits != 1024 && bits != 2048) throw CardError(SW_WRONG_DATA);
  // Returns the last n bytes of a field, skipping the unused bytes in front. For a 1024-bit
  // modulus, offset 8, width 256 and n 128 give bytes 136 up to 264.
  auto field = [&blob](size_t off, size_t width, size_t n) {
    return Bytes(blob.begin() + static_cast<std::ptrdiff_t>(off + width - n), blob.begin() + static_cast<std::ptrdiff_t>(off + width));
  };
  // Primes and CRT values are half as long as the modulus: 128 and 64 bytes for a 1024-bit key.
  size_t full = bits / 8, half = bits / 16;
  return KeyPair::rsa_from_components(field(8, 256, full), field(264, 4, 4), field(268, 256, full), field(524, 128, half),
                                      field(652, 128, half), field(780, 128, half), field(908, 128, half),
                                      field(1036, 128, half));
}

void import_ext_rsa_key_pair(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  card.require_user(*t.app);
  // The command data holds just the two ids; the blob arrives through the chained data. If the
  // blob is refused, the exception comes before the assignment and the old key stays.
  slot_of(*t.cont, c.p1) = key_from_blob(c.chained);
}

// Wrapped symmetric key (under the signature key) and the blob encrypted under it in ECB.
void import_rsa_key_pair(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  // The wrapped key is preceded by its own 4-byte length.
  Bytes wrapped = in.take(in.be32());
  // Skips a 4-byte field that is not used here; without this read the length after it would be
  // taken from the wrong place.
  in.be32();
  uint32_t encrypted_length = in.be32();
  in.expect_end();
  if (encrypted_length != c.chained.size()) throw CardError(SW_WRONG_LENGTH);
  card.require_user(*t.app);
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  // Selector 1: the container must already hold an RSA signature key, which unwraps the symmetric
  // key.
  Bytes key = rsa_key(*t.cont, 1).rsa_decrypt_pkcs1(wrapped);
  Bytes blob = SymCipher::crypt(*row, key, {}, false, false, c.chained);
  // Drops what block padding leaves at the end: 1164 is no multiple of 16, so 1168 decrypted bytes
  // are cut to 1164. A shorter result stays short and is refused by key_from_blob.
  blob.resize(std::min<size_t>(blob.size(), 1164));
  // The imported pair always goes to the exchange slot; the signature key that unwrapped it is
  // unchanged.
  t.cont->exchange_key = key_from_blob(blob);
}

void rsa_sign_data(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  Bytes data = in.rest();
  card.require_user(*t.app);
  // P1 picks the key and P2 the hash id, which signed_block turns into the bytes to sign.
  r.data = rsa_key(*t.cont, c.p1 ? 1 : 0).rsa_sign_pkcs1(signed_block(c.p2, data));
}

// The public key comes with the command, so no container is looked up and no login is needed.
void rsa_verify(Card&, const Command& c, Reply&) {
  ByteReader in(c.data);
  // The key has no length field in front; its size is worked out from the start of the data, where
  // it lies.
  auto key = KeyPair::from_public_token_form(in.take(KeyPair::public_token_form_size(c.data, 0)));
  Bytes data = in.take(in.be32());
  Bytes sig = in.take(in.be16());
  in.expect_end();
  if (!key->is_rsa()) throw CardError(SW_WRONG_DATA);
  verify_block(*key, c.p2, data, sig);
}

// Creates a random key of the cipher's length and registers it with the card. The key bytes are
// returned for the caller to wrap, and the session id goes out through the pointer.
Bytes new_session_key(Card& card, uint32_t alg, uint16_t app, uint16_t cont, uint16_t* id) {
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  Bytes key = ossl::random_bytes(row->key_len);
  *id = card.add_session(app, cont, alg, key);
  return key;
}

void rsa_export_session_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  auto pub = KeyPair::from_public_token_form(in.rest());
  // Tested before new_session_key runs, so a public key of the wrong kind leaves no unused session
  // behind.
  if (!pub->is_rsa()) throw CardError(SW_WRONG_DATA);
  uint16_t id = 0;
  Bytes key = new_session_key(card, alg, t.app->id, t.cont->id, &id);
  // The 2-byte session id comes first and the wrapped key takes up the rest of the reply.
  put_be16(r.data, id);
  append(r.data, pub->rsa_encrypt_pkcs1(key));
}

void rsa_export_session_key_ex(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  // Called to move the reader past the two ids; its result is not needed, because the session is
  // found by its own id.
  target(card, in);
  SessionKeyState& key = card.session(in.be16());
  auto pub = KeyPair::from_public_token_form(in.rest());
  if (!pub->is_rsa()) throw CardError(SW_WRONG_DATA);
  // Wraps a key that already exists, so the reply has no session id, unlike the command that
  // creates one.
  r.data = pub->rsa_encrypt_pkcs1(key.key);
}

// Serves two table rows, told apart by P1: 1 encrypts with PKCS#1 padding, 0 applies the bare
// public operation to the data.
void ext_public_operation(Card&, const Command& c, Reply& r) {
  ByteReader in(c.data);
  auto key = KeyPair::from_public_token_form(in.take(KeyPair::public_token_form_size(c.data, 0)));
  Bytes data = in.take(in.be32());
  in.expect_end();
  if (!key->is_rsa()) throw CardError(SW_WRONG_DATA);
  r.data = c.p1 == 1 ? key->rsa_encrypt_pkcs1(data) : key->rsa_raw_public(data);
}

// One handler body for four commands: Op is the KeyPair method to run and NeedsLogin says whether
// the user must be logged in. The table sets it for the two private-key operations and leaves it
// off for the public ones.
template <Bytes (KeyPair::*Op)(const Bytes&) const, bool NeedsLogin>
void container_operation(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  Bytes data = in.rest();
  if (NeedsLogin) card.require_user(*t.app);
  r.data = (rsa_key(*t.cont, c.p1).*Op)(data);
}

void rsa_sign_ex(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  Bytes data = in.rest();
  card.require_user(*t.app);
  r.data = rsa_key(*t.cont, c.p1).rsa_sign_pkcs1(signed_block(c.p2, data));
}

// Without data: cancel (and arm the confirmation rounds); with data: 6F01 until the user confirms.
void rsa_sign_interactive(Card& card, const Command& c, Reply& r) {
  if (c.data.empty()) {
    // With confirm_rounds at 2, the next two signing calls answer 6F01 and the third signs.
    card.state().confirm_pending = card.profile().confirm_rounds;
    return;
  }
  ByteReader in(c.data);
  // Skips two bytes that this command carries ahead of the ids.
  in.be16();
  Target t = target(card, in);
  Bytes data = in.rest();
  card.require_user(*t.app);
  // Comes after the login check, so a call without login does not use up a round. Once the count
  // is zero, further calls sign at once until an empty command arms it again.
  if (card.state().confirm_pending) {
    --card.state().confirm_pending;
    r.sw = SW_NOT_FINISHED;
    return;
  }
  r.data = rsa_key(*t.cont, c.p1).rsa_sign_pkcs1(signed_block(c.p2, data));
}

void rsa_verify_ex(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  // The data has a 4-byte length in front; the signature has none and runs to the end.
  Bytes data = in.take(in.be32());
  Bytes sig = in.rest();
  verify_block(rsa_key(*t.cont, c.p1), c.p2, data, sig);
}

// Memory key pair: the answer is the private part (D, P, Q, DP, DQ, QInv in blob widths).
void gen_ext_rsa_key_pair(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  uint16_t bits = in.be16();
  in.expect_end();
  if (bits != 1024 && bits != 2048) throw CardError(SW_WRONG_DATA);
  auto key = KeyPair::generate_rsa(bits);
  size_t half = bits / 16;
  // N and E are left out, so the reply has a fixed 256 + 5 * 128 = 896 bytes for both key sizes.
  r.data = fit_left(key->rsa_component("d", bits / 8), 256);
  // The order of these names is the order of the fields in the private-key blob and must stay that
  // way for the host to find them.
  for (const char* name : {"rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"})
    append(r.data, fit_left(key->rsa_component(name, half), 128));
  // Kept on the card for the commands that export its public part or run the private operation; an
  // earlier memory key is replaced.
  card.state().ram_rsa = key;
}

// AlgID (4), bit length (4, big-endian), modulus in a 256-byte field, exponent (4).
void export_ext_rsa_pub_key(Card& card, const Command&, Reply& r) {
  const auto& key = card.state().ram_rsa;
  if (!key) throw CardError(SW_KEY_NOT_FOUND);
  put_be32(r.data, 0x00010000);
  // Big-endian here, while the private-key blob holds its bit length little-endian.
  put_be32(r.data, static_cast<uint32_t>(key->bits()));
  // The field keeps its 256 bytes for 1024-bit keys too, so the reply is 4 + 4 + 256 + 4 = 268
  // bytes.
  append(r.data, fit_left(key->rsa_component("n", static_cast<size_t>(key->bits()) / 8), 256));
  append(r.data, key->rsa_component("e", 4));
}

void import_ext_rsa_to_ram(Card& card, const Command& c, Reply&) {
  // The blob may be spread over the command data and the chained data, joined in that order;
  // key_from_blob then insists on 1164 bytes in total. The container import differs in reading its
  // blob from the chained data alone.
  Bytes blob = c.data;
  append(blob, c.chained);
  card.state().ram_rsa = key_from_blob(blob);
}

// Runs the bare private operation on the data as given, without adding or removing padding here. A
// memory key must have been generated or imported before.
void rsa_operation(Card& card, const Command& c, Reply& r) {
  if (!card.state().ram_rsa) throw CardError(SW_KEY_NOT_FOUND);
  r.data = card.state().ram_rsa->rsa_raw_private(c.data);
}

}  // namespace

// A -1 marks a parameter that is left open; the handlers read P1 as key selector and P2 as hash
// id. Rows with fixed values, such as the two for 0x60, separate variants of one instruction.
void add_rsa_commands(CommandTable& t) {
  t.add({
      {0x80, 0x54, 0x00, 0x00, "GenRSAKeyPair", gen_rsa_key_pair, false},
      {0x80, 0x56, 0x00, 0x00, "ImportRSAKeyPair", import_rsa_key_pair, false},
      {0x80, 0x58, -1, -1, "RSASignData", rsa_sign_data, false},
      {0x80, 0x5E, -1, -1, "RSAVerify", rsa_verify, false},
      {0x80, 0x5A, 0x00, 0x00, "RSAExportSessionKey", rsa_export_session_key, false},
      {0x80, 0x5C, 0x00, 0x00, "RSAExportSessionKeyEx", rsa_export_session_key_ex, false},
      {0x80, 0x60, 0x00, 0x00, "ExRSAPubKeyOperation", ext_public_operation, false},
      {0x80, 0x60, 0x01, 0x00, "ExRSAPubKeyEncrypt", ext_public_operation, false},
      {0xC0, 0x14, -1, 0x00, "RSAPublic", container_operation<&KeyPair::rsa_raw_public, false>, false},
      {0xC0, 0x16, -1, 0x00, "RSAPrivate", container_operation<&KeyPair::rsa_raw_private, true>, false},
      {0xC0, 0x18, -1, 0x00, "RSAEncrypt", container_operation<&KeyPair::rsa_encrypt_pkcs1, false>, false},
      {0xC0, 0x1A, -1, 0x00, "RSADecrypt", container_operation<&KeyPair::rsa_decrypt_pkcs1, true>, false},
      {0xC0, 0x1C, -1, -1, "RSASignEx", rsa_sign_ex, false},
      {0xC0, 0xA0, -1, -1, "RSASignInteractive", rsa_sign_interactive, false},
      {0xC0, 0x1E, -1, -1, "RSAVerifyEx", rsa_verify_ex, false},
      {0xC0, 0x20, -1, 0x00, "ImportExtRSAKeyPair", import_ext_rsa_key_pair, false},
      {0xC0, 0x26, -1, 0x00, "GenRSAKeyPairEx", gen_rsa_key_pair_ex, false},
      {0xC0, 0x80, 0x01, 0x01, "GenExtRSAKeyPair", gen_ext_rsa_key_pair, false},
      {0xC0, 0x82, 0x01, 0x00, "ExportExtRSAPubKey", export_ext_rsa_pub_key, false},
      {0xC0, 0x84, 0x01, 0x00, "ImportExtRsaKeyPairToRam", import_ext_rsa_to_ram, false},
      {0xC0, 0x86, -1, 0x00, "RSAOperation", rsa_operation, false},
  });
}

}  // namespace sim_token
