// Conversions between OpenSSL's DER forms of SM2 signatures and ciphertexts and the token's forms.
#pragma once

#include "testing/token/Bytes.h"

namespace sim_token {

Bytes sm2_signature_from_der(const Bytes& der);  // r (32) then s (32)
Bytes sm2_signature_to_der(const Bytes& rs);
// Token cipher: 00 00 01 00, 04, X (32), Y (32), HASH (32), length (4, big-endian), cipher bytes.
Bytes sm2_cipher_der_to_token(const Bytes& der);
Bytes sm2_cipher_token_to_der(const Bytes& token);

}  // namespace sim_token
