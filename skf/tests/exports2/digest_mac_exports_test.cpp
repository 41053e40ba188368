// Digest and MAC exports: host SM3 with and without Z, the two token routes by firmware, token
// digests in pieces, file digests, and MACs against an OpenSSL CBC-MAC.
#include "platform/clock.h"
#include "skf/exports/digest_routes.h"
#include "skf/tests/exports2/exports2_fixture.h"

namespace skf_test {
namespace {

const char kDefaultId[] = "1234567812345678";
const Bytes kKey = unhex("0123456789abcdeffedcba9876543210");

Bytes digest_of(HANDLE hash, const Bytes& data) {
    Bytes out(64);
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_Digest(hash, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), out.data(), &len), SAR_OK);
    out.resize(len);
    return out;
}

class DigestExports : public Exports2Fixture {
protected:
    HANDLE start(ULONG alg, ECCPUBLICKEYBLOB* key = nullptr) {
        HANDLE h = nullptr;
        EXPECT_EQ(SKF_DigestInit(hdev(), alg, key, key ? (BYTE*)kDefaultId : nullptr, key ? 16 : 0, &h), SAR_OK);
        return h;
    }
    std::vector<std::string> command_names() {
        std::vector<std::string> names;
        for (const auto& e : token.log()) names.push_back(e.name);
        return names;
    }
};

TEST_F(DigestExports, HostSm3CostsNoTokenTraffic) {
    HANDLE h = start(SGD_SM3);
    EXPECT_EQ(digest_of(h, Bytes{'a', 'b', 'c'}),
              unhex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"));
    EXPECT_EQ(token.command_count(), 0u);
    // Finished: the handle stays but answers as unknown.
    Bytes out(32);
    ULONG len = 32;
    EXPECT_EQ(SKF_DigestFinal(h, out.data(), &len), SAR_INVALIDHANDLEERR);
    // A short buffer loses the digest.
    HANDLE h2 = start(SGD_SM3);
    len = 20;
    EXPECT_EQ(SKF_Digest(h2, out.data(), 3, out.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(SKF_Digest(h2, out.data(), 3, out.data(), &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(h2), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(h2), SAR_INVALIDHANDLEERR);
}

TEST_F(DigestExports, TokenDigestsInPiecesAgreeWithOpenSsl) {
    HANDLE h = start(SGD_SHA256);
    ULONG len = 0;
    EXPECT_EQ(SKF_Digest(h, nullptr, 0, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 32u);
    const Bytes small = pattern(1023, 1);
    EXPECT_EQ(digest_of(h, small), ossl_digest("SHA256", small));
    EXPECT_EQ(token.count("Digest"), 1u);
    token.clear_log();
    HANDLE h2 = start(SGD_SHA256);
    const Bytes exact = pattern(1024, 2);
    EXPECT_EQ(digest_of(h2, exact), ossl_digest("SHA256", exact));
    EXPECT_EQ(token.count("DigestUpdate"), 1u);
    EXPECT_EQ(token.count("DigestFinal"), 1u);
    // Updates in pieces, then the final step.
    HANDLE h3 = start(SGD_SHA1);
    const Bytes big = pattern(3000, 3);
    ASSERT_EQ(SKF_DigestUpdate(h3, const_cast<BYTE*>(big.data()), 1500), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(h3, const_cast<BYTE*>(big.data()) + 1500, 1500), SAR_OK);
    Bytes out(20);
    len = 20;
    ASSERT_EQ(SKF_DigestFinal(h3, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_digest("SHA1", big));
    HANDLE bad = nullptr;
    EXPECT_EQ(SKF_DigestInit(hdev(), 77, nullptr, nullptr, 0, &bad), SAR_INVALIDPARAMERR);
}

class EarlyFirmwareDigest : public DigestExports {
protected:
    std::string profile() const override {
        std::string p = kExportsProfile;
        return p.replace(p.find("firmware = 2.5"), 14, "firmware = 1.81");
    }
};

// The digest of a message with Z of the default ID: host route, and the token route this
// firmware chooses; both must agree.
void expect_routes_agree(DigestExports* t, sim_token::SimToken& token, DEVHANDLE dev, const std::vector<std::string>& init_commands) {
    auto key = sim_token::KeyPair::generate_sm2();
    ECCPUBLICKEYBLOB blob = ecc_blob_of(*key);
    const Bytes message = pattern(100, 8);
    HANDLE host = nullptr;
    ASSERT_EQ(SKF_DigestInit(dev, SGD_SM3, &blob, (BYTE*)kDefaultId, 16, &host), SAR_OK);
    const Bytes expected = digest_of(host, message);
    token.clear_log();
    HANDLE on_token = nullptr;
    ASSERT_EQ(skf::token_digest_init(dev, SGD_SM3, &blob, (const BYTE*)kDefaultId, 16, &on_token), SAR_OK);
    std::vector<std::string> names;
    for (const auto& e : token.log()) names.push_back(e.name);
    EXPECT_EQ(names, init_commands);
    // The token refuses a one-shot digest once data were fed: update, then finish.
    ASSERT_EQ(SKF_DigestUpdate(on_token, const_cast<BYTE*>(message.data()), 100), SAR_OK);
    Bytes out(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_DigestFinal(on_token, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, expected);
    (void)t;
}

// An empty message has its digest in one call: the token's start and end with nothing between.
TEST_F(DigestExports, TokenDigestOfAnEmptyMessage) {
    for (const auto& [alg, name] : {std::pair<ULONG, const char*>{SGD_SHA256, "SHA256"}, {SGD_SHA1, "SHA1"}}) {
        token.clear_log();
        HANDLE h = start(alg);
        EXPECT_EQ(digest_of(h, {}), ossl_digest(name, {})) << name;
        EXPECT_EQ(token.count("Digest"), 0u) << name;
        EXPECT_EQ(token.count("DigestFinal"), 1u) << name;
    }
}

TEST_F(DigestExports, LaterFirmwareSendsKeyAndId) {
    expect_routes_agree(this, token, hdev(), {"GetDevInfo", "DigestInit"});
}

TEST_F(EarlyFirmwareDigest, EarlierFirmwareGetsTheHostZInput) {
    expect_routes_agree(this, token, hdev(),
                        {"GetDevInfo", "DigestInit", "DigestUpdate", "DigestFinal", "DigestInit", "DigestUpdate"});
}

TEST_F(DigestExports, FileDigests) {
    Bytes content = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    content.resize(300, 0);
    const Bytes tail(content.begin() + 10, content.end());
    // A host SM3 handle hashes the file on the host.
    HANDLE host = start(SGD_SM3);
    ASSERT_EQ(SKF_DigestFile(host, happ(), (LPSTR) "data.bin", 10, 0), SAR_OK);
    EXPECT_EQ(token.count("DigestFileUpdate"), 0u);
    Bytes out(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_DigestFinal(host, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_digest("SM3", tail));
    // A token handle has the token hash it.
    HANDLE tok = start(SGD_SHA256);
    ASSERT_EQ(SKF_DigestFile(tok, happ(), (LPSTR) "data.bin", 10, 0), SAR_OK);
    EXPECT_EQ(token.count("DigestFileUpdate"), 1u);
    len = 32;
    ASSERT_EQ(SKF_DigestFinal(tok, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_digest("SHA256", tail));
    // An offset beyond the end is refused.
    HANDLE tok2 = start(SGD_SHA256);
    EXPECT_EQ(SKF_DigestFile(tok2, happ(), (LPSTR) "data.bin", 301, 0), SAR_INVALIDPARAMERR);
}

TEST_F(DigestExports, MacsAgreeWithOpenSslCbcMac) {
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSessionKey(first, const_cast<BYTE*>(kKey.data()), SGD_SM4_ECB, &key), SAR_OK);
    const Bytes iv = pattern(16, 0x5A);
    BLOCKCIPHERPARAM p = cipher_param(0, iv);
    for (size_t size : {size_t(16), size_t(48), size_t(2064)}) {
        const Bytes data = pattern(size, 0x33);
        const Bytes cbc = ossl_cipher("SM4-CBC", kKey, iv, true, false, data);
        const Bytes expected(cbc.end() - 16, cbc.end());
        HANDLE mac = nullptr;
        ASSERT_EQ(SKF_MacInit(key, &p, &mac), SAR_OK);
        ULONG len = 0;
        const size_t sent = token.command_count();
        EXPECT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(size), nullptr, &len), SAR_OK);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(token.command_count(), sent);
        Bytes out(16);
        len = 16;
        ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(size), out.data(), &len), SAR_OK);
        EXPECT_EQ(out, expected) << size;
        // The same in updates of odd sizes.
        HANDLE mac2 = nullptr;
        ASSERT_EQ(SKF_MacInit(key, &p, &mac2), SAR_OK);
        const size_t cut = size / 3 + 1;
        ASSERT_EQ(SKF_MacUpdate(mac2, const_cast<BYTE*>(data.data()), static_cast<ULONG>(cut)), SAR_OK);
        ASSERT_EQ(SKF_MacUpdate(mac2, const_cast<BYTE*>(data.data()) + cut, static_cast<ULONG>(size - cut)), SAR_OK);
        len = 16;
        ASSERT_EQ(SKF_MacFinal(mac2, out.data(), &len), SAR_OK);
        EXPECT_EQ(out, expected) << size;
        EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
        EXPECT_EQ(SKF_CloseHandle(mac2), SAR_OK);
    }
    // Closing the MACs left the session key in place.
    EXPECT_EQ(token.count("DestroySessionKey"), 0u);
    ASSERT_EQ(SKF_EncryptInit(key, cipher_param(0)), SAR_OK);
    Bytes data = pattern(16), out(16);
    ULONG len = 16;
    ASSERT_EQ(SKF_Encrypt(key, data.data(), 16, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_cipher("SM4-ECB", kKey, {}, true, false, data));
}

// SKF_MacUpdate, the host SM3 start and SKF_GenExtECCKeyPair take no export lock, and so none of
// its 5 ms pauses: on virtual time they leave the clock where it was. A locked export moves it.
TEST_F(DigestExports, UnlockedExportsTakeNoLockPause) {
    platform::ScopedVirtualClock clock;
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSessionKey(first, const_cast<BYTE*>(kKey.data()), SGD_SM4_ECB, &key), SAR_OK);
    BLOCKCIPHERPARAM p = cipher_param(0, pattern(16, 0x5A));
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(key, &p, &mac), SAR_OK);
    Bytes data = pattern(2064, 0x33);
    const uint64_t before = GetTickCount64();
    ASSERT_EQ(SKF_MacUpdate(mac, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(hdev(), SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    ECCPUBLICKEYBLOB pub{};
    ECCPRIVATEKEYBLOB priv{};
    ASSERT_EQ(SKF_GenExtECCKeyPair(hdev(), &pub, &priv), SAR_OK);
    EXPECT_EQ(GetTickCount64(), before);
    EXPECT_EQ(token.count("MacUpdate"), 3u);
    Bytes out(16);
    ULONG len = 16;
    ASSERT_EQ(SKF_MacFinal(mac, out.data(), &len), SAR_OK);
    EXPECT_GE(GetTickCount64(), before + 5);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
}

}  // namespace
}  // namespace skf_test
