// Session keys in numbered slots, and the cipher and MAC commands that use them.
#include <algorithm>

#include "testing/token/Card.h"
#include "testing/token/OsslCrypto.h"

namespace sim_token {

namespace {

// Both pointers refer to state held by the card, so a Target is meant for use within one command
// only.
struct Target {
  ApplicationState* app;
  ContainerState* cont;
};

// Consumes the first four bytes, a big-endian application id and container id; callers read their
// own fields from there. The order matters, because the container is looked up inside the
// application.
Target target(Card& card, ByteReader& in) {
  ApplicationState& a = card.app(in.be16());
  return {&a, &card.container(a, in.be16())};
}

// Turns an unknown algorithm id into a card status. The reference points into SymCipher's static
// table and stays valid.
const CipherName& row_of(uint32_t alg) {
  const CipherName* row = SymCipher::find(alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  return *row;
}

// Unwraps a key sent under the container's key pair: a nonzero P1 selects the signing pair, zero
// the exchange pair. The algorithm is checked before the user's login, so an unknown id is
// answered with the data error in either case.
void import_session_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  Bytes wrapped = in.take(in.be32());
  in.expect_end();
  const CipherName& row = row_of(alg);
  card.require_user(*t.app);
  const auto& pair = c.p1 ? t.cont->sign_key : t.cont->exchange_key;
  if (!pair) throw CardError(SW_KEY_NOT_FOUND);
  Bytes key = pair->is_rsa() ? pair->rsa_decrypt_pkcs1(wrapped) : pair->sm2_decrypt(wrapped);
  // Only a key that is too short is refused: for SM4, 15 bytes fail, while 20 pass and are handed
  // over whole.
  if (key.size() < row.key_len) throw CardError(SW_WRONG_DATA);
  put_be16(r.data, card.add_session(t.app->id, t.cont->id, alg, key));
}

void destroy_session_key(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  target(card, in);
  uint16_t id = in.be16();
  in.expect_end();
  // The lookup comes first so that an id it rejects by throwing never reaches the index below. Ids
  // count from 1, so id 1 is slots[0].
  card.session(id);
  card.state().slots[id - 1].reset();
}

void generate_session_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  in.expect_end();
  // The key is made on the card and the reply holds only its session id.
  Bytes key = ossl::random_bytes(row_of(alg).key_len);
  put_be16(r.data, card.add_session(t.app->id, t.cont->id, alg, key));
}

void set_session_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  Bytes field = in.take(32);
  in.expect_end();
  // The field is 32 bytes for every algorithm and the key is its front part: 0x401 keeps the first
  // 16 bytes.
  field.resize(row_of(alg).key_len);
  put_be16(r.data, card.add_session(t.app->id, t.cont->id, alg, field));
}

void set_session_key_from_file(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint32_t alg = in.be32();
  size_t position = in.be16();
  std::string name = in.text(in.be16());
  in.expect_end();
  const CipherName& row = row_of(alg);
  FileState& f = card.file(*t.app, name);
  card.require_rights(*t.app, f.read_rights);
  // The whole key must lie within the file: position 8 with a 16-byte key needs at least 24 bytes.
  // The read right is checked first, so this error appears only to a caller who may read the file.
  if (position + row.key_len > f.data.size()) throw CardError(SW_WRONG_DATA);
  auto begin = f.data.begin() + static_cast<std::ptrdiff_t>(position);
  put_be16(r.data, card.add_session(t.app->id, t.cont->id, alg, Bytes(begin, begin + static_cast<std::ptrdiff_t>(row.key_len))));
}

struct KeyUse {
  SessionKeyState* key;
  Bytes rest;
};

// Shared start of the cipher and MAC commands. The target call moves the reader past the two ids,
// the session is then found by its own id, and the remaining bytes are left for the command to
// interpret.
KeyUse key_use(Card& card, const Command& c) {
  ByteReader in(c.data);
  target(card, in);
  SessionKeyState& key = card.session(in.be16());
  return {&key, in.rest()};
}

// IV length (2), IV, padding type (4: 0 none, 1 PKCS#7), feedback bit length (4).
struct CipherParams {
  Bytes iv;
  bool padding;
};

CipherParams cipher_params(const Bytes& data) {
  ByteReader in(data);
  Bytes iv = in.take(in.be16());
  uint32_t padding = in.be32();
  // The feedback length must be present but its value is not used. With a 16-byte IV the block is
  // 2 + 16 + 4 + 4 = 26 bytes.
  in.be32();
  in.expect_end();
  if (padding > 1) throw CardError(SW_WRONG_DATA);
  return {iv, padding == 1};
}

template <bool Encrypt>
void cipher_init(Card& card, const Command& c, Reply&) {
  KeyUse use = key_use(card, c);
  CipherParams params = cipher_params(use.rest);
  const CipherName& row = row_of(use.key->alg);
  if (row.mac_only) throw CardError(SW_WRONG_DATA);
  // Replaces a cipher still in progress. If init throws, the new object has no context, and a
  // later update fails with the same status as if no cipher had been started.
  use.key->cipher = std::make_unique<SymCipher>();
  use.key->cipher->init(row, use.key->key, params.iv, Encrypt, params.padding);
}

// Serves both directions, since the context set up by cipher_init holds the direction. Output can
// lag behind input: encrypting 20 bytes with SM4-CBC returns 16 and holds back 4.
void cipher_update(Card& card, const Command& c, Reply& r) {
  KeyUse use = key_use(card, c);
  if (!use.key->cipher) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  r.data = use.key->cipher->update(use.rest);
}

void cipher_final(Card& card, const Command& c, Reply& r) {
  KeyUse use = key_use(card, c);
  if (!use.key->cipher) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  r.data = use.key->cipher->update(use.rest);
  Bytes last;
  try {
    // A failed last block, such as bad padding on decryption, also ends the operation, so the host
    // must send a new init.
    last = use.key->cipher->final_block();
  } catch (const CardError&) {
    use.key->cipher.reset();
    throw;
  }
  append(r.data, last);
  use.key->cipher.reset();
}

void mac_init(Card& card, const Command& c, Reply&) {
  KeyUse use = key_use(card, c);
  CipherParams params = cipher_params(use.rest);
  const CipherName& row = row_of(use.key->alg);
  use.key->mac_active = true;
  use.key->mac_iv = params.iv;
  // CBC needs an IV of exactly one block: a shorter one is filled with zeros, a longer one cut.
  use.key->mac_iv.resize(row.block, 0);
  use.key->mac_padding = params.padding;
  use.key->mac_data.clear();
}

// Only collects the data; the MAC is computed in one pass by mac_final. MAC state is separate from
// the cipher object, so both can be open on one key.
void mac_update(Card& card, const Command& c, Reply&) {
  KeyUse use = key_use(card, c);
  if (!use.key->mac_active) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  append(use.key->mac_data, use.rest);
}

// CBC-MAC over the data: the last cipher block; PKCS#7 padding, or zeros up to a whole block.
void mac_final(Card& card, const Command& c, Reply& r) {
  KeyUse use = key_use(card, c);
  SessionKeyState& key = *use.key;
  if (!key.mac_active) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  append(key.mac_data, use.rest);
  // Cleared before the computation so that a failure below also ends the MAC; the next mac_init
  // empties the collected data.
  key.mac_active = false;
  const CipherName& base = row_of(key.alg);
  // The same cipher in CBC mode, whatever mode the key was made for.
  std::string name = base.name;
  // Swaps the part after the last hyphen: SM4-CFB becomes SM4-CBC, and DES-EDE3-ECB becomes
  // DES-EDE3-CBC.
  name = name.substr(0, name.rfind('-')) + "-CBC";
  CipherName cbc = base;
  // The row only borrows the text, so name must stay alive and unchanged until crypt returns.
  cbc.name = name.c_str();
  Bytes data = key.mac_data;
  if (key.mac_padding) {
    // With 16-byte blocks, 20 bytes get 12 bytes of value 12, and 16 bytes get a whole extra
    // block. In the zero-fill branch 20 bytes also grow to 32, but 16 stay as they are and empty
    // data become one zero block.
    size_t pad = base.block - data.size() % base.block;
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
  } else if (data.empty() || data.size() % base.block) {
    data.resize((data.size() / base.block + 1) * base.block, 0);
  }
  Bytes out = SymCipher::crypt(cbc, key.key, key.mac_iv, true, false, data);
  r.data.assign(out.end() - static_cast<std::ptrdiff_t>(base.block), out.end());
}

}  // namespace

// Encrypt and decrypt rows differ only in their init handler. The two SetSessionKey rows share
// class and instruction and are told apart by P1, while ImportSessionKey's handler reads P1
// itself.
void add_session_commands(CommandTable& t) {
  t.add({
      {0x80, 0xA0, -1, 0x00, "ImportSessionKey", import_session_key, false},
      {0x80, 0xC4, 0x00, 0x00, "DestroySessionKey", destroy_session_key, false},
      {0xC0, 0x10, 0x00, 0x00, "SetSessionKeyGen", generate_session_key, false},
      {0xC0, 0x12, 0x00, 0x00, "SetSessionKey", set_session_key, false},
      {0xC0, 0x12, 0x01, 0x00, "SetSessionKeyFromFile", set_session_key_from_file, false},
      {0x80, 0xA4, 0x00, 0x00, "EncryptInit", cipher_init<true>, false},
      {0x80, 0xA8, 0x00, 0x00, "EncryptUpdate", cipher_update, false},
      {0x80, 0xAA, 0x00, 0x00, "EncryptFinal", cipher_final, false},
      {0x80, 0xAC, 0x00, 0x00, "DecryptInit", cipher_init<false>, false},
      {0x80, 0xB0, 0x00, 0x00, "DecryptUpdate", cipher_update, false},
      {0x80, 0xB2, 0x00, 0x00, "DecryptFinal", cipher_final, false},
      {0x80, 0xBC, 0x00, 0x00, "MacInit", mac_init, false},
      {0x80, 0xC0, 0x00, 0x00, "MacUpdate", mac_update, false},
      {0x80, 0xC2, 0x00, 0x00, "MacFinal", mac_final, false},
  });
}

}  // namespace sim_token
