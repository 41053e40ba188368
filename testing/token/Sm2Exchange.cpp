/*
 * Computes the steps of an SM2 key agreement as independent static calls. A party draws a scalar,
 * multiplies the base point by it to get its temporary public point, combines its own and the
 * peer's values into the shared point, and hashes that with both Z values into a key. Coordinates
 * and scalars travel as 32-byte big-endian strings, and the OpenSSL objects live only within one
 * call, freed by small owner structs.
 */
#include "testing/token/Sm2Exchange.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "testing/token/OsslCrypto.h"

namespace sim_token {

namespace {

struct Curve {
  Curve() : group(EC_GROUP_new_by_curve_name(NID_sm2)), ctx(BN_CTX_new()) {}
  ~Curve() {
    EC_GROUP_free(group);
    BN_CTX_free(ctx);
  }
  EC_GROUP* group;
  BN_CTX* ctx;
};

// Owns one number and wipes it on release, since some hold private scalars. A copy would free the
// same pointer twice, so pass it by reference.
struct Bn {
  Bn() : bn(BN_new()) {}
  explicit Bn(const Bytes& b) : bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)) {}
  ~Bn() { BN_clear_free(bn); }
  BIGNUM* bn;
};

struct Point {
  explicit Point(const Curve& c) : p(EC_POINT_new(c.group)) {}
  ~Point() { EC_POINT_free(p); }
  EC_POINT* p;
};

// Keeps leading zeros, so the value 1 becomes 31 zero bytes and 01; the hashes over coordinates
// depend on this fixed width.
Bytes bn_bytes(const BIGNUM* bn) {
  Bytes out(32, 0);
  BN_bn2binpad(bn, out.data(), 32);
  return out;
}

void to_point(const Curve& c, const Sm2Point& in, Point& out) {
  Bn x(in.x), y(in.y);
  // OpenSSL refuses coordinates that are not on the curve, so a bad peer point ends here.
  if (!EC_POINT_set_affine_coordinates(c.group, out.p, x.bn, y.bn, c.ctx)) throw CardError(SW_WRONG_DATA);
}

Sm2Point from_point(const Curve& c, const Point& in) {
  Bn x, y;
  if (!EC_POINT_get_affine_coordinates(c.group, in.p, x.bn, y.bn, c.ctx)) throw CardError(SW_WRONG_DATA);
  return {bn_bytes(x.bn), bn_bytes(y.bn)};
}

// x̄ = 2^127 + (x mod 2^127).
void x_bar(const Bytes& x, BIGNUM* out) {
  BN_bin2bn(x.data(), static_cast<int>(x.size()), out);
  // This call reports failure when the number is already shorter than 127 bits, but the value is
  // then right as it stands, so the result is not checked.
  BN_mask_bits(out, 127);
  BN_set_bit(out, 127);
}

}  // namespace

Bytes Sm2Exchange::z_value(const Bytes& id, const Sm2Point& key) {
  Bytes input;
  // The length is in bits: a 16-byte id gives 00 80. Two bytes limit the id to 8191 bytes.
  put_be16(input, static_cast<uint32_t>(id.size() * 8));
  append(input, id);
  append(input, from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"));
  append(input, from_hex("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"));
  append(input, from_hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"));
  append(input, from_hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"));
  append(input, key.x);
  append(input, key.y);
  return ossl::digest("SM3", input);
}

Bytes Sm2Exchange::random_scalar() {
  Curve c;
  Bn r;
  const BIGNUM* order = EC_GROUP_get0_order(c.group);
  do {
    // The range includes zero, which is not a usable scalar, hence the loop.
    BN_priv_rand_range(r.bn, order);
  } while (BN_is_zero(r.bn));
  return bn_bytes(r.bn);
}

Sm2Point Sm2Exchange::multiply_base(const Bytes& scalar) {
  Curve c;
  Bn k(scalar);
  Point p(c);
  if (!EC_POINT_mul(c.group, p.p, k.bn, nullptr, nullptr, c.ctx)) throw CardError(SW_WRONG_DATA);
  return from_point(c, p);
}

// Both parties use the same formula, each passing its own d, r and R and the other's public
// points, and reach the same point.
Sm2Point Sm2Exchange::shared_point(const Bytes& d, const Bytes& r, const Sm2Point& own_r, const Sm2Point& peer_key,
                                   const Sm2Point& peer_r) {
  Curve c;
  const BIGNUM* order = EC_GROUP_get0_order(c.group);
  Bn bn_d(d), bn_r(r), xo, xp, t;
  x_bar(own_r.x, xo.bn);
  x_bar(peer_r.x, xp.bn);
  // t = (d + x̄_own * r) mod n
  if (!BN_mod_mul(t.bn, xo.bn, bn_r.bn, order, c.ctx) || !BN_mod_add(t.bn, t.bn, bn_d.bn, order, c.ctx))
    throw CardError(SW_WRONG_DATA);
  Point pk(c), pr(c), sum(c), result(c);
  to_point(c, peer_key, pk);
  to_point(c, peer_r, pr);
  // First sum = x̄_peer * R_peer + P_peer, then result = t * sum. Infinity has no coordinates to
  // derive a key from and is refused.
  if (!EC_POINT_mul(c.group, sum.p, nullptr, pr.p, xp.bn, c.ctx) || !EC_POINT_add(c.group, sum.p, sum.p, pk.p, c.ctx) ||
      !EC_POINT_mul(c.group, result.p, nullptr, sum.p, t.bn, c.ctx) || EC_POINT_is_at_infinity(c.group, result.p))
    throw CardError(SW_WRONG_DATA);
  return from_point(c, result);
}

// Both parties must pass the sponsor's Z first, whatever their own role, or their keys differ.
Bytes Sm2Exchange::derive_key(const Sm2Point& shared, const Bytes& z_sponsor, const Bytes& z_responder, size_t length) {
  Bytes seed = shared.x;
  append(seed, shared.y);
  append(seed, z_sponsor);
  append(seed, z_responder);
  Bytes out;
  // Each round adds 32 bytes: a length of 48 takes counters 1 and 2 and cuts 64 bytes to 48.
  // Length zero gives an empty key.
  for (uint32_t counter = 1; out.size() < length; ++counter) {
    Bytes block = seed;
    put_be32(block, counter);
    append(out, ossl::digest("SM3", block));
  }
  out.resize(length);
  return out;
}

}  // namespace sim_token
