// A simulated token with one application for the command tests, and the host steps they need.
#pragma once

#include "testing/token/SimToken.h"
#include "testing/token/tests/TokenTestKit.h"

namespace kit {

// The tests' expected status words depend on these values: five admin and three user tries give
// 63C4 and 63C2 after a first failure.
constexpr const char* kProfile = R"(
label = Fixture Token
serial = FX0001
firmware = 2.5
buffer_size = 1056
dev_auth_key = 1122334455667788
[application APP1]
admin_pin = 12345678
user_pin = 123456
admin_retries = 5
user_retries = 3
create_file_rights = 0x10
[file public.dat]
size = 32
read = 0xFF
write = 0x10
content = hex:00112233
[container c1]
sign = rsa1024
exchange = sm2
sign_cert = yes
)";

// GoogleTest builds a new fixture for each test, so a blocked PIN or a removed token does not
// carry over.
class TokenFixture : public ::testing::Test {
 protected:
  TokenFixture() : token(sim_token::Profile::parse(kProfile)) {}

  Bytes send(const Bytes& apdu) { return token.transmit(apdu); }

  Bytes challenge() {
    Bytes r = send(apdu12(0x80, 0x50, 0x00, 0x00, 8));
    EXPECT_EQ(sw(r), 0x9000);
    Bytes block = body(r);
    // The eight random bytes are zero-filled to a full cipher block, as mac4() and the device
    // authentication need. The resize also keeps callers in range after a short reply.
    block.resize(16, 0);
    return block;
  }

  uint16_t open_app(const std::string& name = "APP1") {
    Bytes r = send(apdu14(0x80, 0x26, 0, 0, Bytes(name.begin(), name.end()), 10));
    EXPECT_EQ(sw(r), 0x9000);
    // The ID is the last two of ten body bytes, high byte first; with the status word that makes
    // 12. A shorter reply yields 0.
    return r.size() >= 12 ? static_cast<uint16_t>(r[8] << 8 | r[9]) : 0;
  }

  // Sends two commands, a challenge and the check, which matters to tests that count commands.
  uint16_t verify(uint16_t app, uint8_t type, const std::string& pin) {
    Bytes block = challenge();
    Bytes data;
    be16(data, app);
    add(data, cryptogram(verify_key(pin), Bytes(block.begin(), block.begin() + 8)));
    return sw(send(apdu13(0x80, 0x18, 0x00, type, data)));
  }

  uint16_t change(uint16_t app, uint8_t type, const std::string& old_pin, const std::string& new_pin,
                  bool tamper = false) {
    Bytes block = challenge();
    Bytes key = change_key(old_pin);
    Bytes text(new_pin.begin(), new_pin.end());
    Bytes data;
    be16(data, app);
    add(data, cryptogram(key, text));
    // The MAC covers the plain new PIN under the same old-PIN key that encrypts it. Tampering
    // comes afterwards, so the cryptogram itself stays valid.
    Bytes mac = mac4(key, block, text);
    if (tamper) mac[0] ^= 1;
    add(data, mac);
    return sw(send(apdu13(0x84, 0x16, 0x00, type, data)));
  }

  uint16_t container_id(uint16_t app, const std::string& name) {
    Bytes data;
    be16(data, app);
    add(data, name);
    Bytes r = send(apdu14(0x80, 0x42, 0, 0, data, 2));
    EXPECT_EQ(sw(r), 0x9000);
    return r.size() >= 4 ? static_cast<uint16_t>(r[0] << 8 | r[1]) : 0;
  }

  uint16_t dev_auth(const Bytes& key) {
    Bytes block = challenge();
    // Proof of the key is the encrypted challenge block; the key itself is not sent.
    return sw(send(apdu13(0x80, 0x10, 0x00, 0x00, sm4_ecb_encrypt(key, block))));
  }

  sim_token::SimToken token;
};

}  // namespace kit
