// SM2 key agreement (GM/T 0003.3) over OpenSSL's elliptic-curve arithmetic, and the Z value.
#pragma once

#include "testing/token/Bytes.h"

namespace sim_token {

struct Sm2Point {
  Bytes x, y;   // 32 bytes each
};

class Sm2Exchange {
 public:
  // Z = SM3(ENTL || ID || a || b || xG || yG || x || y).
  static Bytes z_value(const Bytes& id, const Sm2Point& key);
  static Bytes random_scalar();
  static Sm2Point multiply_base(const Bytes& scalar);
  // The shared point t * (P_peer + x̄(R_peer) * R_peer), with t = (d + x̄(R_own) * r) mod n.
  static Sm2Point shared_point(const Bytes& d, const Bytes& r, const Sm2Point& own_r, const Sm2Point& peer_key,
                               const Sm2Point& peer_r);
  // KDF(x || y || Z_sponsor || Z_responder, length) with SM3.
  static Bytes derive_key(const Sm2Point& shared, const Bytes& z_sponsor, const Bytes& z_responder, size_t length);
};

}  // namespace sim_token
