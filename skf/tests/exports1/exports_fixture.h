// Fixture of the export tests: the simulated token behind the device proxy, connected through
// SKF_ConnectDev, with the steps most tests share (device authentication, opening, logging in).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/device/device_exports.h"
#include "skf/exports/container_cache.h"
#include "skf/exports/token_api.h"
#include "skf/frame/status_word.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "skf/tests/commands/sim_token_device.h"

namespace skf_test {

// Tests derive their expected numbers from these values, such as the 3 user retries, the 4000
// bytes of notes and the PINs. A change here needs a matching change there.
inline const char* kExportsProfile = R"(
label = Velka Sim
serial = VB0000000001
buffer_size = 1056
oem_text = duvudeva
dev_auth_key = 1234567812345678

[application APP1]
admin_pin = 12345678
user_pin = 123456
admin_retries = 10
user_retries = 3
create_file_rights = 0xFF

[file notes]
size = 4000
read = 0xFF
write = 0x10
content = hello token

[container sm2_cont]
sign = sm2
exchange = sm2
sign_cert = yes
exchange_cert = yes

[container rsa_cont]
sign = rsa1024
sign_cert = yes
)";

inline const char* kReaderName = "Runmoor Velka BrioC 00 00";

class ExportsFixture : public ::testing::Test {
protected:
    // The profile is loaded before connecting. Clearing the log comes last, so each test starts at
    // zero commands, which some rely on without clearing it themselves.
    void SetUp() override {
        token.load_profile_text(profile());
        bound = std::make_unique<bound_sim_device>(token);
        skf::clear_container_caches();
        ASSERT_EQ(skf::connect_dev(kReaderName, &dev), SAR_OK);
        token.clear_log();
    }
    // Objects are destroyed while the simulated device is still bound. Caches and chunk size are
    // global, so they are reset for the next test.
    void TearDown() override {
        skf::gm_sc_dev_list::instance().destroy_all();
        skf::clear_container_caches();
        bound.reset();
        skf::command_chunk_size = 1024;
    }
    virtual std::string profile() const { return kExportsProfile; }

    // Device authentication with the profile's key, as a host does it over the exports.
    ULONG dev_auth(const char* key = "1234567812345678") {
        // The token supplies 8 random bytes and the other 8 stay zero; the block is then
        // enciphered in place.
        BYTE block[16] = {};
        ULONG rc = skf::gen_random(dev, block, 8);
        if (rc != SAR_OK) return rc;
        skf::dev_auth_cryptogram(reinterpret_cast<const uint8_t*>(key), block, 16);
        return SKF_DevAuth(dev, block, 16);
    }
    HAPPLICATION open_app(const char* name = "APP1") {
        HAPPLICATION app = nullptr;
        EXPECT_EQ(SKF_OpenApplication(dev, const_cast<char*>(name), &app), SAR_OK);
        return app;
    }
    HCONTAINER open_cont(HAPPLICATION app, const char* name) {
        HCONTAINER cont = nullptr;
        EXPECT_EQ(SKF_OpenContainer(app, const_cast<char*>(name), &cont), SAR_OK);
        return cont;
    }
    // Uses the user PIN of APP1. A failed ASSERT leaves just this helper, and the calling test
    // goes on.
    void login(HAPPLICATION app) {
        ULONG retry = 99;
        ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("123456"), &retry), SAR_OK);
    }

    // Members are destroyed in reverse order, so the binding goes before the token it refers to,
    // and the clock goes last.
    platform::ScopedVirtualClock clock;
    sim_token::SimToken token;
    std::unique_ptr<bound_sim_device> bound;
    DEVHANDLE dev = nullptr;
};

// A handle value that no object has.
inline void* unknown_handle() { return skf::handle_of(0x7FFFFFF0u); }

}  // namespace skf_test
