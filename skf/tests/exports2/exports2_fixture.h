// Fixture of the export tests: a simulated token in process behind the device proxy, a connected
// device object over it, an opened application with two containers and a logged-in user; and the
// OpenSSL helpers the tests compare with.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/exports/crypto_api.h"
#include "skf/frame/status_word.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "skf/tests/commands/sim_token_device.h"
#include "testing/token/KeyPair.h"
#include "testing/token/SymCipher.h"

namespace skf_test {

// Both containers start without keys, so a test has to generate or import the pairs it uses.
// Settings before the first bracketed section apply to the token itself, and a derived fixture can
// put more of them in front of the text.
inline const char* kExportsProfile = R"(
label = Velka Sim
serial = VB0000000002
firmware = 2.5
buffer_size = 1056
dev_auth_key = 1234567812345678

[application APP1]
admin_pin = 12345678
user_pin = 123456

[file data.bin]
size = 300
read = 0xFF
write = 0xFF
content = hex:000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f

[container first]
sign = none
exchange = none

[container second]
sign = none
exchange = none
)";

// A transport with a fast data path: sector exchanges run the session key's cipher in OpenSSL with
// the key bytes the simulated token holds.
class fast_sim_device : public sim_token_device {
public:
    // The base class and this one work on the same token object, so a key set by a command is at
    // once visible to the sector path.
    explicit fast_sim_device(sim_token::SimToken& token) : sim_token_device(token), token_(token) {}

    // Returns 0 on success and 1 for a refused exchange. On entry *out_length is the room in out,
    // on success the number of bytes written; a refusal leaves both untouched.
    int32_t exchange_sectors(uint32_t alg_id, uint32_t encrypt, uint32_t app_id, uint32_t cont_id, uint32_t key_id,
                             uint32_t first_chunk, const uint8_t* iv, uint32_t iv_length, const uint8_t* in,
                             uint32_t in_length, uint8_t* out, uint32_t* out_length) override {
        // Recorded before any check, so refused exchanges appear in the list too.
        sector_calls.push_back({alg_id, encrypt, app_id, cont_id, key_id, first_chunk, iv_length, in_length});
        auto& slots = token_.card().state().slots;
        // Key ids count from 1: id 1 reads slots[0], and id 0 has to be refused before the
        // subtraction wraps.
        if (key_id == 0 || key_id > slots.size() || !slots[key_id - 1]) return 1;
        const sim_token::CipherName* row = sim_token::SymCipher::find(alg_id);
        if (!row || in_length % row->block != 0 || *out_length < in_length) return 1;
        // Only the first chunk reads iv; later chunks go on from chain_. A first chunk with
        // iv_length 0 empties chain_, which also switches off the carry-over below.
        if (first_chunk) chain_ = Bytes(iv, iv + iv_length);
        // A copy, so writing out cannot disturb the input even if the two buffers overlap.
        const Bytes data(in, in + in_length);
        const Bytes result = sim_token::SymCipher::crypt(*row, slots[key_id - 1]->key, chain_, encrypt != 0, false, data);
        // The chaining value of CBC carries over to the next chunk.
        if (!chain_.empty() && in_length >= chain_.size()) {
            // CBC chains on ciphertext, which is the output when encrypting but the input when
            // decrypting. With a 16-byte IV and a 1024-byte chunk, bytes 1008 to 1023 are kept.
            const Bytes& cipher = encrypt ? result : data;
            chain_.assign(cipher.end() - chain_.size(), cipher.end());
        }
        std::memcpy(out, result.data(), result.size());
        *out_length = static_cast<uint32_t>(result.size());
        return 0;
    }

private:
    sim_token::SimToken& token_;
    // There is one value per device, not per key, so a chained stream has to finish before another
    // one starts.
    Bytes chain_;
};

// Skips the connect and login exports: the device object is filled in by hand and the login flag
// is set in the token's state, so a test starts from a known state with an empty command log.
// Derived fixtures vary the set-up through profile() and max_transfer().
class Exports2Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        token.load_profile_text(profile());
        device = std::make_unique<fast_sim_device>(token);
        device->max_transfer = max_transfer();
        list = std::make_unique<one_device_list>(device.get());
        skf::sc_device_proxy::instance().bind(list.get());
        // These variables live outside the fixture, so values left by an earlier test are reset
        // here.
        skf::last_status_word = skf::kSwOk;
        skf::command_chunk_size = 1024;

        dev = new skf::gm_sc_dev("Runmoor Velka BrioC 00 00", device.get());
        dev->connected = 1;
        dev->max_data_size = 1024;
        // Same value as on the transport above; the device object and the transport must agree on
        // it.
        dev->max_transfer = max_transfer();
        skf::gm_sc_dev_list::instance().append(dev);

        BYTE reply[skf::kOpenApplicationReplySize] = {};
        // A failure here ends SetUp with app still null. GoogleTest then skips the test body but
        // still runs TearDown, which needs only dev.
        ASSERT_EQ(skf::cmd_OpenApplication(device.get(), "APP1", reply, sizeof(reply)), 0);
        app = dev->add_application(reply, "APP1");
        // Logs the user in on the token side without a PIN command, for every application of the
        // profile.
        for (auto& a : token.card().state().applications) a.user_ok = true;
        first = open_container("first");
        second = open_container("second");
        // Has to stay last: tests compare command counts with absolute numbers, and the opening
        // commands above would be included.
        token.clear_log();
    }

    void TearDown() override {
        // Runs while the token and the transport still exist, because GoogleTest destroys the
        // fixture's members only after TearDown.
        skf::gm_sc_dev_list::instance().remove_device(dev);
        skf::sc_device_proxy::instance().bind(nullptr);
        skf::command_chunk_size = 1024;
    }

    // SetUp calls this and max_transfer(), not the constructor, so overrides in derived fixtures
    // take effect.
    virtual std::string profile() const { return kExportsProfile; }
    virtual uint32_t max_transfer() const { return 0; }

    HCONTAINER open_container(const char* name) {
        ULONG cont_id = 0;
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After
        // a failure the code goes on and registers whatever cont_id holds.
        EXPECT_EQ(skf::cmd_OpenContainer(device.get(), app->app_id, name, &cont_id), 0);
        return skf::handle_of(app->add_container(cont_id, name)->value);
    }

    DEVHANDLE hdev() const { return skf::handle_of(dev->value); }
    HAPPLICATION happ() const { return skf::handle_of(app->value); }

    // Declared before device, which keeps a reference to it: members are destroyed in reverse
    // order, so the token outlives the transport.
    sim_token::SimToken token;
    std::unique_ptr<fast_sim_device> device;
    std::unique_ptr<one_device_list> list;
    skf::gm_sc_dev* dev = nullptr;
    skf::gm_sc_app* app = nullptr;
    HCONTAINER first = nullptr;
    HCONTAINER second = nullptr;
};

// ---- OpenSSL side ----

inline Bytes ossl_cipher(const char* name, const Bytes& key, const Bytes& iv, bool encrypt, bool padding,
                         const Bytes& in) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Leaves room for the extra block that padding can add.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    // An empty iv is passed as null, which suits ECB.
    EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // A wrong padding on decryption shows up only in the final call. Failure is reported as an
    // empty result, which is also what empty input without padding gives.
    const bool ok = EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The buffer has the largest digest size and is then cut to the length OpenSSL reports. The name
// must be one that EVP_get_digestbyname knows.
inline Bytes ossl_digest(const char* name, const Bytes& in) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
    out.resize(n);
    return out;
}

inline RSAPUBLICKEYBLOB rsa_blob_of(const sim_token::KeyPair& key) {
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(key.bits());
    const Bytes n = key.rsa_component("n", key.bits() / 8);
    const Bytes e = key.rsa_component("e", 4);
    // The modulus is right-aligned in its 256-byte field: for 1024 bits, 128 bytes go to offsets
    // 128 to 255 and the zeros from memset stay in front.
    std::memcpy(blob.Modulus + 256 - n.size(), n.data(), n.size());
    std::memcpy(blob.PublicExponent, e.data(), 4);
    return blob;
}

inline RSAPRIVATEKEYBLOB rsa_private_blob_of(const sim_token::KeyPair& key) {
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(key.bits());
    const size_t n = key.bits() / 8, h = n / 2;
    // Right-aligns v in its field; v must not be longer than the field, or the offset would wrap.
    auto put = [](BYTE* field, size_t field_size, const Bytes& v) { std::memcpy(field + field_size - v.size(), v.data(), v.size()); };
    put(blob.Modulus, 256, key.rsa_component("n", n));
    put(blob.PublicExponent, 4, key.rsa_component("e", 4));
    put(blob.PrivateExponent, 256, key.rsa_component("d", n));
    // The primes, their exponents and the coefficient are half the modulus length: for 1024 bits,
    // 64 bytes at the end of a 128-byte field.
    put(blob.Prime1, 128, key.rsa_component("rsa-factor1", h));
    put(blob.Prime2, 128, key.rsa_component("rsa-factor2", h));
    put(blob.Prime1Exponent, 128, key.rsa_component("rsa-exponent1", h));
    put(blob.Prime2Exponent, 128, key.rsa_component("rsa-exponent2", h));
    put(blob.Coefficient, 128, key.rsa_component("rsa-coefficient1", h));
    return blob;
}

inline std::shared_ptr<sim_token::KeyPair> rsa_public_of(const RSAPUBLICKEYBLOB& blob) {
    // Reverses rsa_blob_of: BitLen decides how many bytes at the end of the field are the modulus,
    // 128 for 1024 bits.
    const size_t n = blob.BitLen / 8;
    return sim_token::KeyPair::rsa_public(Bytes(blob.Modulus + 256 - n, blob.Modulus + 256),
                                          Bytes(blob.PublicExponent, blob.PublicExponent + 4));
}

inline ECCPUBLICKEYBLOB ecc_blob_of(const sim_token::KeyPair& key) {
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = 256;
    const Bytes x = key.sm2_x(), y = key.sm2_y();
    // Coordinates are 32 bytes in the upper half of a 64-byte field; the lower half stays zero.
    std::memcpy(blob.XCoordinate + 32, x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, y.data(), 32);
    return blob;
}

inline ECCPRIVATEKEYBLOB ecc_private_blob_of(const sim_token::KeyPair& key) {
    ECCPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = 256;
    const Bytes d = key.sm2_d();
    std::memcpy(blob.PrivateKey + 32, d.data(), 32);
    return blob;
}

inline std::shared_ptr<sim_token::KeyPair> sm2_public_of(const ECCPUBLICKEYBLOB& blob) {
    return sim_token::KeyPair::sm2_public(Bytes(blob.XCoordinate + 32, blob.XCoordinate + 64),
                                          Bytes(blob.YCoordinate + 32, blob.YCoordinate + 64));
}

// ECCCIPHERBLOB with room for the cipher bytes, from the token cipher form.
inline std::vector<uint8_t> cipher_blob_from_token(const Bytes& t) {
    // The token form is a 5-byte head, X, Y and the hash of 32 bytes each, and a 4-byte length: 5
    // + 96 + 4 = 105. So 121 bytes carry 16 cipher bytes; t must hold at least 105.
    const size_t n = t.size() - 105;
    std::vector<uint8_t> area(sizeof(ECCCIPHERBLOB) + n, 0);
    // c points into area, so the structure is valid only as long as the returned vector is kept.
    auto* c = reinterpret_cast<ECCCIPHERBLOB*>(area.data());
    std::memcpy(c->XCoordinate + 32, t.data() + 5, 32);
    std::memcpy(c->YCoordinate + 32, t.data() + 37, 32);
    std::memcpy(c->HASH, t.data() + 69, 32);
    c->CipherLen = static_cast<ULONG>(n);
    std::memcpy(c->Cipher, t.data() + 105, n);
    return area;
}

inline Bytes token_from_cipher_blob(const ECCCIPHERBLOB* c) {
    Bytes t = {0x00, 0x00, 0x01, 0x00, 0x04};
    t.insert(t.end(), c->XCoordinate + 32, c->XCoordinate + 64);
    t.insert(t.end(), c->YCoordinate + 32, c->YCoordinate + 64);
    t.insert(t.end(), c->HASH, c->HASH + 32);
    // The length goes out high byte first: 16 becomes 00 00 00 10.
    for (int i = 3; i >= 0; --i) t.push_back(static_cast<uint8_t>(c->CipherLen >> (8 * i)));
    t.insert(t.end(), c->Cipher, c->Cipher + c->CipherLen);
    return t;
}

// r then s, 32 bytes each.
inline Bytes rs_of(const ECCSIGNATUREBLOB& sig) {
    Bytes rs(sig.r + 32, sig.r + 64);
    rs.insert(rs.end(), sig.s + 32, sig.s + 64);
    return rs;
}

inline BLOCKCIPHERPARAM cipher_param(ULONG padding, const Bytes& iv = {}) {
    BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof(p));
    // iv must fit the IV field. Without one, IVLen is 0 and the field stays zero.
    if (!iv.empty()) std::memcpy(p.IV, iv.data(), iv.size());
    p.IVLen = static_cast<ULONG>(iv.size());
    p.PaddingType = padding;
    return p;
}

}  // namespace skf_test
