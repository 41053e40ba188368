// Fixture of the command tests: a simulated token behind the device proxy, and the few steps
// (open an application, log in) that the family tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/frame/status_word.h"
#include "skf/tests/commands/sim_token_device.h"

namespace skf_test {

// One application with a file, an SM2 container and an RSA container, certificates included.
inline const char* kTokenProfile = R"(
label = Velka Sim
serial = VB0000000001
buffer_size = 1056
oem_text = duvudeva
dev_auth_key = 1234567812345678

[application APP1]
admin_pin = 12345678
user_pin = 123456
admin_retries = 10
user_retries = 6
create_file_rights = 0xFF

[file notes]
size = 64
read = 0xFF
write = 0xFF
content = hello token

[container sm2_cont]
sign = sm2
exchange = sm2
sign_cert = yes

[container rsa_cont]
sign = rsa1024
exchange = rsa1024
)";

constexpr ULONG kUserPin = 1;

class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        token.load_profile_text(profile());
        bound = std::make_unique<bound_sim_device>(token);
        skf::last_status_word = skf::kSwOk;
        skf::command_chunk_size = 1024;
    }
    void TearDown() override {
        bound.reset();
        skf::command_chunk_size = 1024;
    }
    virtual std::string profile() const { return kTokenProfile; }

    sim_token_device& dev() { return bound->device; }
    skf::device_base* device() { return &bound->device; }

    ULONG open_app(const char* name = "APP1") {
        BYTE reply[skf::kOpenApplicationReplySize] = {};
        EXPECT_EQ(skf::cmd_OpenApplication(device(), name, reply, sizeof(reply)), 0);
        return static_cast<ULONG>(reply[8] << 8 | reply[9]);
    }
    // A fresh 16-byte challenge: 8 bytes from the token, 8 zero bytes.
    void challenge(BYTE block[16]) {
        std::memset(block, 0, 16);
        ASSERT_EQ(skf::cmd_GenRandom(device(), block, 8), 0);
    }
    int32_t verify(ULONG app, ULONG pin_type, const char* pin) {
        BYTE block[16];
        challenge(block);
        return skf::cmd_VerifyPin(device(), block, pin_type, app, pin);
    }
    ULONG open_container(ULONG app, const char* name) {
        ULONG id = 0xFFFF;
        EXPECT_EQ(skf::cmd_OpenContainer(device(), app, name, &id), 0);
        return id;
    }

    sim_token::SimToken token;
    std::unique_ptr<bound_sim_device> bound;
};

}  // namespace skf_test
