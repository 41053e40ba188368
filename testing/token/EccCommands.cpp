// SM2 commands: container and memory key pairs, signatures, encryption, session-key export, key agreement.
#include <algorithm>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"
#include "testing/token/Sm2Exchange.h"

namespace sim_token {

namespace {

struct Target {
  ApplicationState* app;
  ContainerState* cont;
};

Target target(Card& card, ByteReader& in) {
  ApplicationState& a = card.app(in.be16());
  return {&a, &card.container(a, in.be16())};
}

// Returns the slot itself so that callers can replace the key; any nonzero selector means the
// signature key.
std::shared_ptr<KeyPair>& slot_of(ContainerState& c, uint8_t selector) { return selector ? c.sign_key : c.exchange_key; }

// A container slot can also hold an RSA key, which is reported as missing here just like an empty
// slot.
const KeyPair& sm2_key(ContainerState& c, uint8_t selector) {
  const auto& key = slot_of(c, selector);
  if (!key || key->is_rsa()) throw CardError(SW_KEY_NOT_FOUND);
  return *key;
}

std::shared_ptr<KeyPair> sm2_public(ByteReader& in) {
  if (in.be32() != 256) throw CardError(SW_WRONG_DATA);
  Bytes x = in.take(32);
  Bytes y = in.take(32);
  return KeyPair::sm2_public(x, y);
}

Bytes last32(const Bytes& field) { return fit_left(field, 32); }

void gen_ecc_key_pair(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  if (in.be32() != 256) throw CardError(SW_WRONG_DATA);
  in.expect_end();
  card.require_user(*t.app);
  // Overwrites whatever signature key the slot held, RSA included. The answer is X and Y alone,
  // without the bit length that other commands put in front.
  t.cont->sign_key = KeyPair::generate_sm2();
  r.data = t.cont->sign_key->sm2_x();
  append(r.data, t.cont->sign_key->sm2_y());
}

// Envelope: 00020400, symmetric algorithm, bits, the SM2 cipher of the symmetric key (under the
// signature key), bits, public X and Y, key length, the private key encrypted in ECB.
void import_ecc_key_pair(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  if (in.be32() != 0x00020400) throw CardError(SW_WRONG_DATA);
  uint32_t alg = in.be32();
  in.be32();
  // Puts the cipher together for sm2_decrypt: the bit length, 97 fixed bytes, the length and the
  // encrypted key. For a 16-byte key that is 4 + 97 + 4 + 16 = 121 bytes.
  Bytes cipher;
  put_be32(cipher, 256);
  append(cipher, in.take(1 + 32 + 32 + 32));
  uint32_t cipher_len = in.be32();
  put_be32(cipher, cipher_len);
  append(cipher, in.take(cipher_len <= 64 ? cipher_len : 0));
  in.be32();
  Bytes x = in.take(32);
  Bytes y = in.take(32);
  in.be32();
  Bytes encrypted = in.take(32);
  in.expect_end();
  card.require_user(*t.app);
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  // The envelope is opened with the container's signature key, so that slot must already hold an
  // SM2 key; the imported pair goes into the exchange slot.
  Bytes key = sm2_key(*t.cont, 1).sm2_decrypt(cipher);
  Bytes d = SymCipher::crypt(*row, key, {}, false, false, encrypted);
  t.cont->exchange_key = KeyPair::sm2_from_private(d, x, y);
}

// App, cont, [ID length, ID when P1 is not 2], digest; the answer is 00000100, r, s.
void sign_common(Card& card, const Command& c, Reply& r, uint8_t selector, bool interactive) {
  ByteReader in(c.data);
  if (interactive) in.be16();
  Target t = target(card, in);
  if (c.p1 != 2) in.take(in.be32());
  Bytes digest = in.rest();
  if (digest.size() != 32) throw CardError(SW_WRONG_LENGTH);
  card.require_user(*t.app);
  // With confirm_pending at 2, two calls answer "not finished" without a signature and the third
  // one signs, so the host repeats the full command each time. The login is checked first, so a
  // refused call uses up no round.
  if (interactive && card.state().confirm_pending) {
    --card.state().confirm_pending;
    r.sw = SW_NOT_FINISHED;
    return;
  }
  put_be32(r.data, 256);
  append(r.data, sm2_key(*t.cont, selector).sm2_sign_digest(digest));
}

void ecc_sign_data(Card& card, const Command& c, Reply& r) { sign_common(card, c, r, 1, false); }
// P2 picks the key slot here, whereas ecc_sign_data always takes the signature key.
void ecc_sign_data_ex(Card& card, const Command& c, Reply& r) { sign_common(card, c, r, c.p2, false); }

void ecc_sign_interactive(Card& card, const Command& c, Reply& r) {
  // An empty command starts the confirmation by loading the number of rounds from the profile; the
  // commands with data then count it down.
  if (c.data.empty()) {
    card.state().confirm_pending = card.profile().confirm_rounds;
    return;
  }
  sign_common(card, c, r, c.p2, true);
}

// Works without a container or a login, as the public key comes with the command.
void ecc_verify(Card&, const Command& c, Reply&) {
  ByteReader in(c.data);
  auto key = sm2_public(in);
  Bytes data = in.take(in.be32());
  Bytes sig = in.take(64);
  in.expect_end();
  if (!key->sm2_verify_digest(data, sig)) throw CardError(SW_VERIFY_FAILED);
}

void ecc_export_session_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  auto pub = sm2_public(in);
  uint32_t alg = in.be32();
  in.expect_end();
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  // The key is made on the card, kept as a session and returned only encrypted under the given
  // public key. The session ID is in the last two bytes of the answer, after the cipher.
  Bytes key = ossl::random_bytes(row->key_len);
  uint16_t id = card.add_session(t.app->id, t.cont->id, alg, key);
  r.data = pub->sm2_encrypt(key);
  put_be16(r.data, id);
}

void ecc_export_session_key_ex(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  // Called to consume the two IDs and look them up; its result is not used, and the session is
  // found by its own ID. No new session is made, the existing key is just encrypted again.
  target(card, in);
  SessionKeyState& key = card.session(in.be16());
  auto pub = sm2_public(in);
  in.expect_end();
  r.data = pub->sm2_encrypt(key.key);
}

void ext_ecc_encrypt(Card&, const Command& c, Reply& r) {
  ByteReader in(c.data);
  auto pub = sm2_public(in);
  Bytes data = in.take(in.be32());
  in.expect_end();
  if (data.empty()) throw CardError(SW_WRONG_LENGTH);
  r.data = pub->sm2_encrypt(data);
}

void ecc_private_decrypt(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  Bytes cipher = in.take(in.be32());
  in.expect_end();
  card.require_user(*t.app);
  r.data = sm2_key(*t.cont, c.p1).sm2_decrypt(cipher);
}

// ECCPUBLICKEYBLOB as in host memory (BitLen, X and Y in 64-byte fields), then the 64-byte key field.
void import_ext_ecc_key_pair(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  // The bit length is little-endian, unlike the other numbers in these commands, and is read
  // without being compared. The data adds up to 4 + 4 + 3 * 64 = 200 bytes.
  in.le32();
  Bytes x = last32(in.take(64));
  Bytes y = last32(in.take(64));
  Bytes d = last32(in.take(64));
  in.expect_end();
  card.require_user(*t.app);
  // Replaces the key in the slot that P1 selects, of either type.
  slot_of(*t.cont, c.p1) = KeyPair::sm2_from_private(d, x, y);
}

// Fills the card's single RAM key, which belongs to no container and is replaced by the next
// generation or import. The bit length is two bytes here, not four. The answer is the private key
// in a 64-byte field; export_ext_sm2_pub_key gives the public half.
void gen_ext_sm2_key_pair(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  if (in.be16() != 256) throw CardError(SW_WRONG_DATA);
  in.expect_end();
  card.state().ram_sm2 = KeyPair::generate_sm2();
  r.data = fit_left(card.state().ram_sm2->sm2_d(), 64);
}

// 0x00020100, 256 (both big-endian), X and Y in 64-byte fields.
void export_ext_sm2_pub_key(Card& card, const Command&, Reply& r) {
  const auto& key = card.state().ram_sm2;
  if (!key) throw CardError(SW_KEY_NOT_FOUND);
  put_be32(r.data, 0x00020100);
  put_be32(r.data, 256);
  append(r.data, fit_left(key->sm2_x(), 64));
  append(r.data, fit_left(key->sm2_y(), 64));
}

// 0x00020100 and BitLen (host order), 128 zero bytes, the 64-byte private key field.
void import_ext_ecc_to_ram(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  // Skips the header and the public key fields, 136 bytes in all, so the pair is built from the
  // private key alone.
  in.take(8 + 128);
  Bytes d = last32(in.take(64));
  in.expect_end();
  card.state().ram_sm2 = KeyPair::sm2_from_private(d);
}

// Uses the RAM key only: P1 0 signs a 32-byte digest, P1 1 decrypts. The signature comes without
// the leading bit length that sign_common writes.
void ecc_operation(Card& card, const Command& c, Reply& r) {
  const auto& key = card.state().ram_sm2;
  if (!key) throw CardError(SW_KEY_NOT_FOUND);
  if (c.p1 == 0) {
    if (c.data.size() != 32) throw CardError(SW_WRONG_LENGTH);
    r.data = key->sm2_sign_digest(c.data);
    return;
  }
  if (c.p1 != 1) throw CardError(SW_WRONG_P1P2);
  ByteReader in(c.data);
  Bytes cipher = in.take(in.be32());
  in.expect_end();
  r.data = key->sm2_decrypt(cipher);
}

Sm2Point read_point(ByteReader& in) {
  if (in.be32() != 256) throw CardError(SW_WRONG_DATA);
  Bytes x = in.take(32);
  Bytes y = in.take(32);
  return {x, y};
}

Sm2Point public_point(const KeyPair& key) { return {key.sm2_x(), key.sm2_y()}; }

size_t agreed_key_length(uint32_t alg) {
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  return row->key_len;
}

// Sponsor, first step: a temporary key pair kept under an agreement ID; the answer is its
// public key (token form) and the ID (4 bytes).
void agreement_data(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  Bytes id = in.take(in.be32());
  in.expect_end();
  // Called for its check: an unknown algorithm is refused now rather than in the last step, where
  // the agreement would already be used up.
  agreed_key_length(alg);
  card.require_user(*t.app);
  // Also just a check, that the container has an SM2 exchange key; the key itself is first used in
  // generate_key_with_ecc.
  sm2_key(*t.cont, 0);
  AgreementState a;
  a.id = card.state().next_agreement_id++;
  a.app = t.app->id;
  a.cont = t.cont->id;
  a.alg = alg;
  // The temporary private scalar stays in the agreement list, since the last step needs it; only
  // its public point is sent out.
  a.r = Sm2Exchange::random_scalar();
  Sm2Point temp = Sm2Exchange::multiply_base(a.r);
  a.rx = temp.x;
  a.ry = temp.y;
  a.own_id = id;
  put_be32(r.data, 256);
  append(r.data, temp.x);
  append(r.data, temp.y);
  put_be32(r.data, a.id);
  card.state().agreements.push_back(std::move(a));
}

// Responder: the key from the sponsor's two public keys; the answer is the responder's temporary
// public key and the new session key's ID (4 bytes). P1 1 uses the signature key pair.
void agreement_data_and_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  Sm2Point sponsor_key = read_point(in);
  Sm2Point sponsor_temp = read_point(in);
  Bytes sponsor_id = in.take(in.be32());
  Bytes own_id = in.take(in.be32());
  in.expect_end();
  size_t length = agreed_key_length(alg);
  card.require_user(*t.app);
  const KeyPair& own = sm2_key(*t.cont, c.p1 == 1 ? 1 : 0);
  Bytes rb = Sm2Exchange::random_scalar();
  Sm2Point temp = Sm2Exchange::multiply_base(rb);
  // Each side puts in its own private key and temporary pair, then the other side's two public
  // keys. The sponsor makes the mirrored call in generate_key_with_ecc and arrives at the same
  // point.
  Sm2Point v = Sm2Exchange::shared_point(own.sm2_d(), rb, temp, sponsor_key, sponsor_temp);
  // The sponsor's Z value comes first on both sides. Swapping the two here alone would give the
  // parties different keys.
  Bytes key = Sm2Exchange::derive_key(v, Sm2Exchange::z_value(sponsor_id, sponsor_key),
                                      Sm2Exchange::z_value(own_id, public_point(own)), length);
  uint16_t slot = card.add_session(t.app->id, t.cont->id, alg, key);
  put_be32(r.data, 256);
  append(r.data, temp.x);
  append(r.data, temp.y);
  // The session ID is widened to four bytes here, while ecc_export_session_key answers it in two.
  put_be32(r.data, slot);
}

// Sponsor, last step: the same key from the responder's two public keys; the answer is the
// new session key's ID (4 bytes).
void generate_key_with_ecc(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t agreement_id = in.be32();
  Sm2Point responder_key = read_point(in);
  Sm2Point responder_temp = read_point(in);
  Bytes responder_id = in.take(in.be32());
  in.expect_end();
  auto& list = card.state().agreements;
  // The application and container must match as well as the ID, so an agreement can be finished
  // only in the container that began it.
  auto it = std::find_if(list.begin(), list.end(), [&](const AgreementState& a) {
    return a.id == agreement_id && a.app == t.app->id && a.cont == t.cont->id;
  });
  if (it == list.end()) throw CardError(SW_KEY_NOT_FOUND);
  card.require_user(*t.app);
  // Copied before the erase, which ends the entry's life. An agreement works once: it is gone even
  // if a later step throws, whereas a missing login, checked just above, leaves it in place.
  AgreementState a = *it;
  list.erase(it);
  const KeyPair& own = sm2_key(*t.cont, c.p1 == 1 ? 1 : 0);
  Sm2Point u = Sm2Exchange::shared_point(own.sm2_d(), a.r, Sm2Point{a.rx, a.ry}, responder_key, responder_temp);
  // Sponsor first again, which is this side's own ID and key. The length follows from the
  // algorithm stored in the first step, as this command does not carry one.
  Bytes key = Sm2Exchange::derive_key(u, Sm2Exchange::z_value(a.own_id, public_point(own)),
                                      Sm2Exchange::z_value(responder_id, responder_key), agreed_key_length(a.alg));
  put_be32(r.data, card.add_session(t.app->id, t.cont->id, a.alg, key));
}

}  // namespace

// INS 80, 82 and 84 each appear under both classes with different meanings, so the CLA byte
// decides which handler runs.
void add_ecc_commands(CommandTable& t) {
  t.add({
      {0x80, 0x70, 0x00, 0x00, "GenECCKeyPair", gen_ecc_key_pair, false},
      {0x80, 0x72, 0x00, 0x00, "ImportECCKeyPair", import_ecc_key_pair, false},
      {0x80, 0x74, -1, 0x00, "ECCSignData", ecc_sign_data, false},
      {0xC0, 0x2A, -1, -1, "ECCSignDataEx", ecc_sign_data_ex, false},
      {0xC0, 0xA2, -1, -1, "ECCSignDataInteractive", ecc_sign_interactive, false},
      {0x80, 0x76, 0x00, 0x00, "ECCVerify", ecc_verify, false},
      {0x80, 0x78, 0x00, 0x00, "ECCExportSessionKey", ecc_export_session_key, false},
      {0x80, 0x80, -1, 0x00, "ECCExportSessionKeyEx", ecc_export_session_key_ex, false},
      {0x80, 0x7A, 0x00, 0x00, "ExECCEncrypt", ext_ecc_encrypt, false},
      {0xC0, 0x28, -1, 0x00, "ECCPriDecrypt", ecc_private_decrypt, false},
      {0xC0, 0x2C, -1, 0x00, "ImportExtECCKeyPair", import_ext_ecc_key_pair, false},
      {0xC0, 0x80, 0x02, 0x01, "GenExtSM2KeyPair", gen_ext_sm2_key_pair, false},
      {0xC0, 0x82, 0x02, 0x00, "ExportExtSM2PubKey", export_ext_sm2_pub_key, false},
      {0xC0, 0x84, 0x02, 0x00, "ImportExtECCKeyPairToRam", import_ext_ecc_to_ram, false},
      {0xC0, 0x88, -1, 0x00, "ECCOperation", ecc_operation, false},
      {0x80, 0x82, 0x00, 0x00, "GenerateAgreementDataWithECC", agreement_data, false},
      {0x80, 0x84, -1, 0x00, "GenerateAgreementDataAndKeyWithECC", agreement_data_and_key, false},
      {0x80, 0x86, -1, 0x00, "GenerateKeyWithECC", generate_key_with_ecc, false},
  });
}

}  // namespace sim_token
