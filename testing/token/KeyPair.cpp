/*
 * Wraps an OpenSSL EVP_PKEY as an RSA or SM2 key that can be generated, read from a file, or built
 * from raw numbers or the token's public form. The factories gather the key numbers into a
 * parameter builder, from_params turns them into an EVP_PKEY, and the private constructor takes
 * ownership of it. The RSA and SM2 operations mostly run through pkey_op, with SM2 results
 * converted between OpenSSL's DER and the token's layout. Unsuitable key data raises CardError,
 * while unreadable files, failed generation and failed certificate signing throw standard
 * exceptions.
 */
#include "testing/token/KeyPair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include <stdexcept>

#include "testing/token/OsslCrypto.h"
#include "testing/token/Sm2CipherDer.h"

namespace sim_token {

namespace {

// Frees the context on scope exit, which matters because pkey_op throws from several places.
struct PkeyCtx {
  explicit PkeyCtx(EVP_PKEY_CTX* c) : ctx(c) {}
  ~PkeyCtx() { EVP_PKEY_CTX_free(ctx); }
  EVP_PKEY_CTX* ctx;
};

// Owns a BIGNUM read from big-endian bytes. The parameter builder keeps pointers to these numbers
// until it is converted, so a Bn has to stay in scope until from_params has run.
struct Bn {
  explicit Bn(const Bytes& b) : bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)) {}
  Bn() : bn(nullptr) {}
  ~Bn() { BN_free(bn); }
  BIGNUM* bn;
};

// BN_bn2bin drops leading zero bytes, so a 32-byte scalar that starts with 00 comes out as 31
// bytes. fit_left restores the fixed width that the token form needs.
Bytes bn_bytes(const BIGNUM* bn, size_t width) {
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return fit_left(out, width);
}

// n = pq, ed = 1 mod p-1 and q-1, and the CRT values belong to d, p and q.
bool rsa_components_consistent(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                               const BIGNUM* dp, const BIGNUM* dq, const BIGNUM* qinv) {
  BN_CTX* ctx = BN_CTX_new();
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* q1 = BN_CTX_get(ctx);
  BIGNUM* ed = BN_CTX_get(ctx);
  // Each step reuses t and the chain stops at the first mismatch. With p=11, q=3, n=33, e=3, d=7:
  // ed=21 leaves 1 both mod 10 and mod 2, dp is 7 mod 10 = 7, dq is 7 mod 2 = 1, and qinv is 4
  // because 4*3 = 12 leaves 1 mod 11. Testing ed against p-1 and q-1 separately accepts d whether
  // it was reduced by their product or by their least common multiple.
  bool ok = t && BN_mul(t, p, q, ctx) && BN_cmp(t, n) == 0 && BN_sub(p1, p, BN_value_one()) &&
            BN_sub(q1, q, BN_value_one()) && BN_mul(ed, e, d, ctx) && BN_mod(t, ed, p1, ctx) && BN_is_one(t) &&
            BN_mod(t, ed, q1, ctx) && BN_is_one(t) && BN_mod(t, d, p1, ctx) && BN_cmp(t, dp) == 0 &&
            BN_mod(t, d, q1, ctx) && BN_cmp(t, dq) == 0 && BN_mod_mul(t, qinv, q, p, ctx) && BN_is_one(t);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

// Returns a new key owned by the caller, or nullptr on failure. The builder stays with the caller,
// who frees it afterwards. The selection tells OpenSSL whether to import a key pair or a public
// key.
EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* pkey = nullptr;
  bool ok = params && ctx.ctx && EVP_PKEY_fromdata_init(ctx.ctx) == 1 &&
            EVP_PKEY_fromdata(ctx.ctx, &pkey, selection, params) == 1;
  OSSL_PARAM_free(params);
  if (!ok) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

// Multiplies the curve's generator by d and returns the uncompressed point: 0x04, X (32 bytes), Y
// (32 bytes). A zero scalar gives the point at infinity, which encodes as a single byte, so the
// comparison with 65 rejects it.
Bytes sm2_point(const Bytes& d) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = EC_POINT_new(group);
  Bn scalar(d);
  Bytes out(65);
  bool ok = EC_POINT_mul(group, point, scalar.bn, nullptr, nullptr, nullptr) == 1 &&
            EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) == 65;
  EC_POINT_free(point);
  EC_GROUP_free(group);
  if (!ok) throw CardError(SW_WRONG_DATA);
  return out;
}

// Runs one OpenSSL operation from init to result and turns each failure into
// CardError(SW_WRONG_DATA). A negative padding skips the RSA padding call, which the SM2 callers
// need because that setting does not apply to their keys.
Bytes pkey_op(EVP_PKEY* pkey, int (*init)(EVP_PKEY_CTX*),
              int (*op)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t), int padding,
              const Bytes& in) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx.ctx || init(ctx.ctx) != 1) throw CardError(SW_WRONG_DATA);
  if (padding >= 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.ctx, padding) != 1) throw CardError(SW_WRONG_DATA);
  size_t len = 0;
  // With a null output, this call reports only the largest possible result size.
  if (op(ctx.ctx, nullptr, &len, in.data(), in.size()) != 1) throw CardError(SW_WRONG_DATA);
  Bytes out(len);
  if (op(ctx.ctx, out.data(), &len, in.data(), in.size()) != 1) throw CardError(SW_WRONG_DATA);
  // The second call sets len to the real size, which can be smaller than the first answer, for
  // example once PKCS#1 padding has been stripped in decryption.
  out.resize(len);
  return out;
}

}  // namespace

// Takes ownership of pkey, which the destructor frees; copying is deleted so that it is not freed
// twice. For RSA, bits_ is the modulus length, and the raw operations derive their block size from
// it.
KeyPair::KeyPair(EVP_PKEY* pkey, Kind kind, bool has_private)
    : pkey_(pkey), kind_(kind), has_private_(has_private), bits_(EVP_PKEY_get_bits(pkey)) {}

KeyPair::~KeyPair() { EVP_PKEY_free(pkey_); }

std::shared_ptr<KeyPair> KeyPair::generate_rsa(int bits) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (!pkey) throw std::runtime_error("RSA key generation failed");
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Rsa, true));
}

std::shared_ptr<KeyPair> KeyPair::generate_sm2() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  if (!pkey) throw std::runtime_error("SM2 key generation failed");
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Sm2, true));
}

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::shared_ptr<KeyPair> KeyPair::load_private_key(const std::string& path) {
  Bytes content = read_file(path);
  // The BIO reads content in place without copying, so content must outlive it. The same buffer
  // then serves the DER attempt if PEM parsing fails.
  BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pkey) {
    // d2i functions advance the pointer they are given, hence the separate variable.
    const unsigned char* p = content.data();
    pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(content.size()));
  }
  if (!pkey) throw std::invalid_argument("not a private key: " + path);
  if (EVP_PKEY_is_a(pkey, "RSA")) {
    int bits = EVP_PKEY_get_bits(pkey);
    // These are the two RSA sizes that the public token form can express.
    if (bits != 1024 && bits != 2048) {
      EVP_PKEY_free(pkey);
      throw std::invalid_argument("RSA keys of 1024 or 2048 bits only: " + path);
    }
    return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Rsa, true));
  }
  // SM2 keys may come as EC keys on the SM2 curve: rebuild them as SM2 keys from the scalar.
  char group[64] = {0};
  size_t group_len = 0;
  BIGNUM* d = nullptr;
  // The group name decides: an EC key on another curve stops here, before the scalar is fetched.
  // In that case d is still null, which BN_clear_free accepts.
  bool sm2 = (EVP_PKEY_is_a(pkey, "SM2") || EVP_PKEY_is_a(pkey, "EC")) &&
             EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) == 1 &&
             std::string(group) == "SM2" && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
  // The key can go before d is used, because EVP_PKEY_get_bn_param allocated d as a separate
  // number.
  EVP_PKEY_free(pkey);
  if (!sm2) {
    BN_clear_free(d);
    throw std::invalid_argument("neither an RSA nor an SM2 key: " + path);
  }
  Bytes scalar = bn_bytes(d, 32);
  BN_clear_free(d);
  return sm2_from_private(scalar);
}

Bytes KeyPair::load_certificate(const std::string& path) {
  Bytes content = read_file(path);
  BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    const unsigned char* p = content.data();
    cert = d2i_X509(nullptr, &p, static_cast<long>(content.size()));
  }
  if (!cert) throw std::invalid_argument("not a certificate: " + path);
  // The first i2d call measures and the second writes. Encoding the parsed certificate again gives
  // DER output for a PEM file too.
  int len = i2d_X509(cert, nullptr);
  Bytes out(static_cast<size_t>(len > 0 ? len : 0));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  X509_free(cert);
  return out;
}

std::shared_ptr<KeyPair> KeyPair::rsa_from_components(const Bytes& n, const Bytes& e, const Bytes& d,
                                                      const Bytes& p, const Bytes& q, const Bytes& dp,
                                                      const Bytes& dq, const Bytes& qinv) {
  // These must live until from_params returns, since the builder refers to them without copying.
  Bn bn_n(n), bn_e(e), bn_d(d), bn_p(p), bn_q(q), bn_dp(dp), bn_dq(dq), bn_qi(qinv);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bn_d.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, bn_dp.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, bn_dq.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn_qi.bn);
  EVP_PKEY* pkey = from_params("RSA", bld, EVP_PKEY_KEYPAIR);
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) throw CardError(SW_WRONG_DATA);
  // Checks the arithmetic between the imported numbers, so a d that belongs to another modulus is
  // refused with the same status as a failed import.
  if (!rsa_components_consistent(bn_n.bn, bn_e.bn, bn_d.bn, bn_p.bn, bn_q.bn, bn_dp.bn, bn_dq.bn, bn_qi.bn)) {
    EVP_PKEY_free(pkey);
    throw CardError(SW_WRONG_DATA);
  }
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Rsa, true));
}

// The key is marked as having no private part, and asking it for d through rsa_component ends in
// SW_KEY_NOT_FOUND.
std::shared_ptr<KeyPair> KeyPair::rsa_public(const Bytes& n, const Bytes& e) {
  Bn bn_n(n), bn_e(e);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.bn);
  EVP_PKEY* pkey = from_params("RSA", bld, EVP_PKEY_PUBLIC_KEY);
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) throw CardError(SW_WRONG_DATA);
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Rsa, false));
}

std::shared_ptr<KeyPair> KeyPair::sm2_from_private(const Bytes& d, const Bytes& x, const Bytes& y) {
  Bytes point = sm2_point(d);
  // An empty x skips the comparison altogether, and y is then ignored. Otherwise both coordinates
  // must match the computed point, whose byte 0 is the 0x04 prefix, with X in bytes 1 to 32 and Y
  // in bytes 33 to 64.
  if (!x.empty() && (Bytes(point.begin() + 1, point.begin() + 33) != fit_left(x, 32) ||
                     Bytes(point.begin() + 33, point.end()) != fit_left(y, 32)))
    throw CardError(SW_WRONG_DATA);
  Bn priv(d);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.bn);
  EVP_PKEY* pkey = from_params("SM2", bld, EVP_PKEY_KEYPAIR);
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) throw CardError(SW_WRONG_DATA);
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Sm2, true));
}

// Builds the uncompressed point that OpenSSL expects, bringing each coordinate to 32 bytes so that
// the total is 65.
std::shared_ptr<KeyPair> KeyPair::sm2_public(const Bytes& x, const Bytes& y) {
  Bytes point{0x04};
  append(point, fit_left(x, 32));
  append(point, fit_left(y, 32));
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  EVP_PKEY* pkey = from_params("SM2", bld, EVP_PKEY_PUBLIC_KEY);
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) throw CardError(SW_WRONG_DATA);
  return std::shared_ptr<KeyPair>(new KeyPair(pkey, Kind::Sm2, false));
}

// Works out the size of a key from its bit length field alone: SM2 takes 4 + 32 + 32 = 68 bytes,
// RSA 1024 takes 4 + 128 + 4 = 136 and RSA 2048 takes 264. The check covers just the four bytes at
// offset, not the key that follows them.
size_t KeyPair::public_token_form_size(const Bytes& data, size_t offset) {
  if (data.size() < offset + 4) throw CardError(SW_WRONG_LENGTH);
  uint32_t bits = get_be32(&data[offset]);
  if (bits == 256) return 68;
  if (bits == 1024 || bits == 2048) return 4 + bits / 8 + 4;
  throw CardError(SW_WRONG_DATA);
}

// Reads the fields in the order public_token_form writes them, so the two must change together.
// The value 256 selects SM2.
std::shared_ptr<KeyPair> KeyPair::from_public_token_form(const Bytes& form) {
  ByteReader r(form);
  uint32_t bits = r.be32();
  if (bits == 256) {
    Bytes x = r.take(32);
    Bytes y = r.take(32);
    return sm2_public(x, y);
  }
  if (bits != 1024 && bits != 2048) throw CardError(SW_WRONG_DATA);
  Bytes n = r.take(bits / 8);
  Bytes e = r.take(4);
  return rsa_public(n, e);
}

// A component the key does not hold, such as d in a public key, gives SW_KEY_NOT_FOUND. The
// temporary number is wiped when freed because it may be a private value.
Bytes KeyPair::rsa_component(const char* name, size_t width) const {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey_, name, &bn) != 1) throw CardError(SW_KEY_NOT_FOUND);
  Bytes out = bn_bytes(bn, width);
  BN_clear_free(bn);
  return out;
}

Bytes KeyPair::sm2_x() const {
  Bytes point(65);
  size_t len = 0;
  // The length test insists on the uncompressed encoding; a compressed point would be 33 bytes and
  // would not contain Y.
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &len) != 1 || len != 65)
    throw CardError(SW_KEY_NOT_FOUND);
  return Bytes(point.begin() + 1, point.begin() + 33);
}

Bytes KeyPair::sm2_y() const {
  Bytes point(65);
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &len) != 1 || len != 65)
    throw CardError(SW_KEY_NOT_FOUND);
  return Bytes(point.begin() + 33, point.end());
}

Bytes KeyPair::sm2_d() const {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1) throw CardError(SW_KEY_NOT_FOUND);
  Bytes out = bn_bytes(bn, 32);
  BN_clear_free(bn);
  return out;
}

Bytes KeyPair::public_token_form() const {
  Bytes out;
  if (is_rsa()) {
    put_be32(out, static_cast<uint32_t>(bits_));
    append(out, rsa_component(OSSL_PKEY_PARAM_RSA_N, static_cast<size_t>(bits_) / 8));
    // The exponent fills four bytes, so 65537 becomes 00 01 00 01.
    append(out, rsa_component(OSSL_PKEY_PARAM_RSA_E, 4));
  } else {
    put_be32(out, 256);
    append(out, sm2_x());
    append(out, sm2_y());
  }
  return out;
}

// Computes in^d mod n with no padding scheme, by way of OpenSSL's decrypt operation. That mode
// needs a full block, so shorter input is widened first: 20 bytes under a 1024-bit key become 128.
// A block whose value is not below n is refused with SW_WRONG_DATA.
Bytes KeyPair::rsa_raw_private(const Bytes& in) const {
  if (in.size() > static_cast<size_t>(bits_) / 8) throw CardError(SW_WRONG_LENGTH);
  return pkey_op(pkey_, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_NO_PADDING, fit_left(in, static_cast<size_t>(bits_) / 8));
}

// The public counterpart, in^e mod n, with the same widening and limits; it undoes
// rsa_raw_private.
Bytes KeyPair::rsa_raw_public(const Bytes& in) const {
  if (in.size() > static_cast<size_t>(bits_) / 8) throw CardError(SW_WRONG_LENGTH);
  return pkey_op(pkey_, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_NO_PADDING, fit_left(in, static_cast<size_t>(bits_) / 8));
}

// No digest is set on the context, so OpenSSL adds no DigestInfo; a caller who wants a standard
// signature must include it in the input. The padding takes at least 11 bytes, which leaves at
// most 117 for a 1024-bit key.
Bytes KeyPair::rsa_sign_pkcs1(const Bytes& in) const {
  return pkey_op(pkey_, EVP_PKEY_sign_init,
                 [](EVP_PKEY_CTX* c, unsigned char* o, size_t* ol, const unsigned char* i, size_t il) {
                   return EVP_PKEY_sign(c, o, ol, i, il);
                 },
                 RSA_PKCS1_PADDING, in);
}

// Returns what was passed to rsa_sign_pkcs1, including a DigestInfo if the signer supplied one.
// Malformed padding surfaces as CardError.
Bytes KeyPair::rsa_verify_recover(const Bytes& sig) const {
  return pkey_op(pkey_, EVP_PKEY_verify_recover_init,
                 [](EVP_PKEY_CTX* c, unsigned char* o, size_t* ol, const unsigned char* i, size_t il) {
                   return EVP_PKEY_verify_recover(c, o, ol, i, il);
                 },
                 RSA_PKCS1_PADDING, sig);
}

// The padding is random, so encrypting the same input twice gives different results. At least 11
// bytes go to padding, as in signing.
Bytes KeyPair::rsa_encrypt_pkcs1(const Bytes& in) const {
  return pkey_op(pkey_, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_PKCS1_PADDING, in);
}

Bytes KeyPair::rsa_decrypt_pkcs1(const Bytes& in) const {
  return pkey_op(pkey_, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_PKCS1_PADDING, in);
}

// Signs the digest exactly as given. The SM2 identity hash is not mixed in here, so the caller
// must have included it in the digest if the verifier expects it.
Bytes KeyPair::sm2_sign_digest(const Bytes& digest) const {
  Bytes der = pkey_op(pkey_, EVP_PKEY_sign_init,
                      [](EVP_PKEY_CTX* c, unsigned char* o, size_t* ol, const unsigned char* i, size_t il) {
                        return EVP_PKEY_sign(c, o, ol, i, il);
                      },
                      -1, digest);
  return sm2_signature_from_der(der);
}

bool KeyPair::sm2_verify_digest(const Bytes& digest, const Bytes& rs) const {
  Bytes der = sm2_signature_to_der(rs);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  if (!ctx.ctx || EVP_PKEY_verify_init(ctx.ctx) != 1) return false;
  // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for an error;
  // comparing with 1 reports both as false.
  return EVP_PKEY_verify(ctx.ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
}

// OpenSSL produces the SM2 ciphertext as a DER structure, which is then rearranged into the
// token's layout. sm2_decrypt makes the opposite conversion before decrypting.
Bytes KeyPair::sm2_encrypt(const Bytes& plain) const {
  Bytes der = pkey_op(pkey_, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, -1, plain);
  return sm2_cipher_der_to_token(der);
}

Bytes KeyPair::sm2_decrypt(const Bytes& token_cipher) const {
  return pkey_op(pkey_, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, -1, sm2_cipher_token_to_der(token_cipher));
}

Bytes KeyPair::self_signed_certificate(const std::string& common_name) const {
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  Bytes serial = ossl::random_bytes(8);
  // Clearing the top bit keeps the serial within eight bytes in DER, where a set top bit would
  // need an extra zero byte in front to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(cert, name);
  // Validity starts an hour in the past, so a clock slightly behind still accepts the certificate,
  // and ends 3650 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 24 * 3600);
  X509_set_pubkey(cert, pkey_);
  // X509_sign returns the signature length, hence the test for a positive value. It needs the
  // private part, so a public-only key ends in the exception below.
  bool ok = X509_sign(cert, pkey_, is_rsa() ? EVP_sha256() : EVP_sm3()) > 0;
  Bytes out;
  if (ok) {
    int len = i2d_X509(cert, nullptr);
    out.resize(static_cast<size_t>(len));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
  }
  X509_free(cert);
  if (!ok) throw std::runtime_error("certificate signing failed");
  return out;
}

}  // namespace sim_token
