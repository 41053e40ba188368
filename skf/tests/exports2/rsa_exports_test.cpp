// RSA exports against the simulated token, with OpenSSL as the peer for signatures, ciphertexts
// and the wrapped keys of the four import paths.
#include <thread>

#include "platform/clock.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/tests/exports2/exports2_fixture.h"

namespace skf_test {
namespace {

class RsaExports : public Exports2Fixture {
protected:
    // A signature key pair made by the token, and its public key for OpenSSL.
    std::shared_ptr<sim_token::KeyPair> generate(ULONG bits, RSAPUBLICKEYBLOB* blob) {
        std::memset(blob, 0, sizeof(*blob));
        EXPECT_EQ(SKF_GenRSAKeyPair(first, bits, blob), SAR_OK);
        return rsa_public_of(*blob);
    }
    // Imports an OpenSSL key as the exchange pair and checks it by a decryption on the token.
    void expect_exchange_key(const sim_token::KeyPair& key) {
        const Bytes secret = pattern(24, 0x31);
        Bytes cipher = key.rsa_encrypt_pkcs1(secret);
        Bytes plain(256);
        ULONG len = static_cast<ULONG>(plain.size());
        ASSERT_EQ(SKF_RSAPrvKeyDecrypt(first, cipher.data(), static_cast<ULONG>(cipher.size()), plain.data(), &len), SAR_OK);
        plain.resize(len);
        EXPECT_EQ(plain, secret);
    }
};

TEST_F(RsaExports, GeneratedKeysSignForOpenSsl) {
    RSAPUBLICKEYBLOB blob;
    EXPECT_EQ(SKF_GenRSAKeyPair(first, 1536, &blob), SAR_INVALIDPARAMERR);
    EXPECT_EQ(token.command_count(), 0u);
    for (ULONG bits : {1024u, 2048u}) {
        auto pub = generate(bits, &blob);
        EXPECT_EQ(blob.AlgID, SGD_RSA);
        EXPECT_EQ(blob.BitLen, bits);
        const Bytes digest_info = pattern(51, 1);
        Bytes sig(256);
        ULONG len = 0;
        ASSERT_EQ(SKF_RSASignData(first, const_cast<BYTE*>(digest_info.data()), 51, nullptr, &len), SAR_OK);
        EXPECT_EQ(len, bits / 8);
        ASSERT_EQ(SKF_RSASignData(first, const_cast<BYTE*>(digest_info.data()), 51, sig.data(), &len), SAR_OK);
        sig.resize(len);
        EXPECT_EQ(pub->rsa_verify_recover(sig), digest_info);
        // The token verifies its own signature, and refuses a changed one.
        EXPECT_EQ(SKF_RSAVerify(hdev(), &blob, const_cast<BYTE*>(digest_info.data()), 51, sig.data(), len), SAR_OK);
        sig[10] ^= 1;
        EXPECT_NE(SKF_RSAVerify(hdev(), &blob, const_cast<BYTE*>(digest_info.data()), 51, sig.data(), len), SAR_OK);
        EXPECT_EQ(SKF_RSAVerify(hdev(), &blob, const_cast<BYTE*>(digest_info.data()), 51, sig.data(), 255),
                  SAR_INVALIDPARAMERR);
    }
    Bytes big(246);
    ULONG len = 0;
    EXPECT_EQ(SKF_RSASignData(first, big.data(), 246, nullptr, &len), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_RSASignEx(first, 1, SGD_SHA256, big.data(), 245, nullptr, &len), SAR_INVALIDPARAMERR);
}

TEST_F(RsaExports, CiphertextsCrossBothWays) {
    auto peer = sim_token::KeyPair::generate_rsa(2048);
    RSAPUBLICKEYBLOB peer_blob = rsa_blob_of(*peer);
    // Token ciphertext under the peer's key opens in OpenSSL.
    const Bytes secret = pattern(32, 0x55);
    Bytes cipher(512);
    ULONG len = static_cast<ULONG>(cipher.size());
    ASSERT_EQ(SKF_ExtRSAEncrypt(hdev(), &peer_blob, const_cast<BYTE*>(secret.data()), 32, cipher.data(), &len), SAR_OK);
    cipher.resize(len);
    EXPECT_EQ(peer->rsa_decrypt_pkcs1(cipher), secret);
    // OpenSSL ciphertext under an imported exchange pair opens on the token (path 1 of the import).
    RSAPRIVATEKEYBLOB priv = rsa_private_blob_of(*peer);
    ASSERT_EQ(SKF_ImportRSAKeyPair(first, 0, nullptr, 0, reinterpret_cast<BYTE*>(&priv), sizeof(priv)), SAR_OK);
    expect_exchange_key(*peer);
    // Raw public operation needs no command for a size query.
    const size_t before = token.command_count();
    Bytes block(256, 1);
    len = 0;
    EXPECT_EQ(SKF_ExtRSAPubKeyOperation(hdev(), &peer_blob, block.data(), 256, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(token.command_count(), before);
}

TEST_F(RsaExports, WrappedImportPaths) {
    RSAPUBLICKEYBLOB sign_blob;
    auto sign_pub = generate(1024, &sign_blob);
    const Bytes sym = pattern(16, 0xA0);
    Bytes wrapped = sign_pub->rsa_encrypt_pkcs1(sym);
    const ULONG wlen = static_cast<ULONG>(wrapped.size());

    // Token unwrapping: SM4 and 1168 bytes of ECB data.
    {
        auto key = sim_token::KeyPair::generate_rsa(1024);
        RSAPRIVATEKEYBLOB priv = rsa_private_blob_of(*key);
        Bytes blob(reinterpret_cast<BYTE*>(&priv), reinterpret_cast<BYTE*>(&priv) + sizeof(priv));
        blob.resize(1168, 0);
        Bytes enc = ossl_cipher("SM4-ECB", sym, {}, true, false, blob);
        ASSERT_EQ(SKF_ImportRSAKeyPair(first, SGD_SM4_ECB, wrapped.data(), wlen, enc.data(), 1168), SAR_OK);
        EXPECT_GT(token.count("ImportRSAKeyPair"), 0u);
        expect_exchange_key(*key);
    }
    // DER path: the PKCS#1 key under SM4-ECB with block padding.
    {
        auto key = sim_token::KeyPair::generate_rsa(1024);
        unsigned char* der = nullptr;
        int n = i2d_PrivateKey(key->pkey(), &der);
        ASSERT_GT(n, 0);
        Bytes plain(der, der + n);
        OPENSSL_free(der);
        Bytes enc = ossl_cipher("SM4-ECB", sym, {}, true, true, plain);
        ASSERT_NE(enc.size(), 1168u);
        ASSERT_EQ(SKF_ImportRSAKeyPair(first, SGD_SM4_ECB, wrapped.data(), wlen, enc.data(), static_cast<ULONG>(enc.size())), SAR_OK);
        expect_exchange_key(*key);
        // Host unwrapping with the fixed vector: triple DES, the 16-byte key stretched to 24.
        auto key2 = sim_token::KeyPair::generate_rsa(1024);
        der = nullptr;
        n = i2d_PrivateKey(key2->pkey(), &der);
        Bytes plain2(der, der + n);
        OPENSSL_free(der);
        Bytes k24 = sym;
        k24.insert(k24.end(), sym.begin(), sym.begin() + 8);
        Bytes enc2 = ossl_cipher("DES-EDE3-CBC", k24, unhex("1234567890abcdef"), true, true, plain2);
        ASSERT_EQ(SKF_ImportRSAKeyPair(first, 0x1002, wrapped.data(), wlen, enc2.data(), static_cast<ULONG>(enc2.size())), SAR_OK);
        expect_exchange_key(*key2);
        // A DER key that does not parse is refused; the exchange pair stays.
        Bytes junk = ossl_cipher("SM4-ECB", sym, {}, true, true, pattern(200, 0x30));
        EXPECT_NE(SKF_ImportRSAKeyPairDER(first, SGD_SM4_ECB, wrapped.data(), wlen, junk.data(), static_cast<ULONG>(junk.size())), SAR_OK);
        expect_exchange_key(*key2);
        // The temporary session keys were all closed.
        EXPECT_EQ(skf::gm_sc_dev_list::instance().find_container(skf::handle_value(first))->keys.count(), 0);
    }
}

TEST_F(RsaExports, SessionKeysExportUnderRsa) {
    auto peer = sim_token::KeyPair::generate_rsa(1024);
    RSAPUBLICKEYBLOB peer_blob = rsa_blob_of(*peer);
    Bytes wrapped(16);
    ULONG len = 16;
    HANDLE key = nullptr;
    EXPECT_EQ(SKF_RSAExportSessionKey(first, SGD_SM4_ECB, &peer_blob, wrapped.data(), &len, &key), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(key, nullptr);
    wrapped.resize(len);
    ASSERT_EQ(SKF_RSAExportSessionKey(first, SGD_SM4_ECB, &peer_blob, wrapped.data(), &len, &key), SAR_OK);
    const Bytes sym = peer->rsa_decrypt_pkcs1(wrapped);
    ASSERT_EQ(sym.size(), 16u);
    ASSERT_EQ(SKF_EncryptInit(key, cipher_param(0)), SAR_OK);
    Bytes data = pattern(32), out(32);
    len = 32;
    ASSERT_EQ(SKF_Encrypt(key, data.data(), 32, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_cipher("SM4-ECB", sym, {}, true, false, data));
    // The same key wrapped again by handle.
    Bytes again(256);
    len = static_cast<ULONG>(again.size());
    ASSERT_EQ(SKF_RSAExportSessionKeyByHandle(key, &peer_blob, again.data(), &len), SAR_OK);
    again.resize(len);
    EXPECT_EQ(peer->rsa_decrypt_pkcs1(again), sym);
}

// A clock whose round pauses on the signing thread check that another thread can take the export lock
// meanwhile.
class LockProbeClock : public platform::VirtualClock {
public:
    void SleepMs(uint32_t ms) override {
        if (std::this_thread::get_id() == signer && ms == 1000) {
            ++sleeps;
            if (!probe) return;
            std::thread other([this] {
                skf::vl_auto_mutex hold(skf::export_lock(), skf::device_filter_string(), 0);
                if (!hold.held()) ++blocked;
            });
            other.join();
        }
        platform::VirtualClock::SleepMs(ms);
    }
    std::thread::id signer = std::this_thread::get_id();
    bool probe = true;
    int sleeps = 0;
    int blocked = 0;
};

class InteractiveRsa : public RsaExports {
protected:
    std::string profile() const override {
        return std::string(kExportsProfile).replace(0, 0, "confirm_rounds = 3\n");
    }
};

TEST_F(InteractiveRsa, RoundsWaitWithoutTheLockAndAreBounded) {
    auto clock = std::make_shared<LockProbeClock>();
    platform::SetClock(clock);
    RSAPUBLICKEYBLOB blob;
    auto pub = generate(1024, &blob);
    Bytes data = pattern(35, 2), sig(256);
    ULONG len = static_cast<ULONG>(sig.size());
    EXPECT_EQ(SKF_RSASignDataInteractive(first, 1, SGD_SHA1, data.data(), 35, 10, sig.data(), &len), SAR_OK);
    EXPECT_EQ(clock->sleeps, 3);
    EXPECT_EQ(clock->blocked, 0);
    // A user who never confirms: time-out + 5 rounds, then the waiting code.
    token.card().state().confirm_pending = 0;
    token.fault_script("sw RSASignInteractive * 6F01");
    clock->sleeps = 0;
    token.clear_log();
    len = static_cast<ULONG>(sig.size());
    EXPECT_EQ(SKF_RSASignDataInteractive(first, 1, SGD_SHA1, data.data(), 35, 10, sig.data(), &len), 0x0B000039u);
    EXPECT_EQ(token.count("RSASignInteractive"), 1u + 15u);  // the cancel, then the rounds
    EXPECT_EQ(clock->sleeps, 14);
    // A huge time-out is bounded too.
    clock->sleeps = 0;
    clock->probe = false;
    EXPECT_EQ(SKF_RSASignDataInteractive(first, 1, SGD_SHA1, data.data(), 35, 0xFFFFFFFF, sig.data(), &len), 0x0B000039u);
    EXPECT_LE(clock->sleeps, 604);

    // The SM2 form goes through the same rounds.
    clock->probe = true;
    ECCPUBLICKEYBLOB ecc;
    ASSERT_EQ(SKF_GenECCKeyPair(second, SGD_SM2_1, &ecc), SAR_OK);
    token.clear_faults();
    token.card().state().confirm_pending = 2;
    Bytes digest = pattern(32, 6);
    ECCSIGNATUREBLOB ecc_sig;
    EXPECT_EQ(SKF_ECCSignDataInteractive(second, 1, 10, digest.data(), 32, &ecc_sig), SAR_OK);
    EXPECT_TRUE(sm2_public_of(ecc)->sm2_verify_digest(digest, rs_of(ecc_sig)));
    EXPECT_EQ(SKF_ECCSignDataInteractive(second, 1, 10, digest.data(), 20, &ecc_sig), SAR_INDATALENERR);
    EXPECT_EQ(clock->blocked, 0);
    platform::SetClock(nullptr);
}

}  // namespace
}  // namespace skf_test
