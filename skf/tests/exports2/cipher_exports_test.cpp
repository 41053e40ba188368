// Session keys and the symmetric cipher exports against the simulated token, with OpenSSL as the
// reference: command path and fast path, one-shot and in updates of odd sizes.
#include "skf/tests/exports2/exports2_fixture.h"

namespace skf_test {
namespace {

// Runs session key handles through encryption and decryption on a simulated token and compares the
// bytes with what OpenSSL gives for the same key, IV and padding. A key handle comes first, then
// an Init call sets padding and IV, then either a one-shot call or updates and a final step work
// on that handle. round_trips holds the shared sequence; two fixtures run it, and
// device->sector_calls and the token's command log tell which path carried the data. The other
// tests pin length rules, error codes, size queries and what becomes of handles when keys are
// closed or evicted.
const Bytes kKey = unhex("0123456789abcdeffedcba9876543210");
const Bytes kIv = unhex("000102030405060708090a0b0c0d0e0f");

// A row pairs the token's settings with the OpenSSL cipher that must give the same bytes, so alg
// and ossl have to mean the same cipher and mode. padding goes to cipher_param as it stands and
// turns on OpenSSL's padding when it is 1; iv chooses between kIv and an empty IV.
struct Mode {
    const char* name;
    ULONG alg;
    const char* ossl;
    bool iv;
    ULONG padding;
};

const Mode kModes[] = {
    {"ecb", SGD_SM4_ECB, "SM4-ECB", false, 0},
    {"ecb_padded", SGD_SM4_ECB, "SM4-ECB", false, 1},
    {"cbc", SGD_SM4_CBC, "SM4-CBC", true, 0},
    {"cbc_padded", SGD_SM4_CBC, "SM4-CBC", true, 1},
};

// Encrypts in updates of the given sizes, then the final step.
Bytes encrypt_in_updates(HANDLE key, const Bytes& data, const std::vector<size_t>& sizes) {
    Bytes out;
    size_t pos = 0;
    for (size_t n : sizes) {
        // An update can return more than it was given, because held bytes complete a block. After
        // pieces of 5, 20 and 1, ten bytes are held; 1100 more make 1110, so 1104 come out and 6
        // stay. The spare 64 bytes cover this.
        Bytes piece(n + 64);
        ULONG len = static_cast<ULONG>(piece.size());
        // EXPECT, not ASSERT: a Google Test ASSERT returns without a value, which does not compile
        // in a function returning Bytes.
        EXPECT_EQ(SKF_EncryptUpdate(key, const_cast<BYTE*>(data.data()) + pos, static_cast<ULONG>(n), piece.data(), &len), SAR_OK);
        out.insert(out.end(), piece.begin(), piece.begin() + len);
        pos += n;
    }
    Bytes last(64);
    ULONG len = static_cast<ULONG>(last.size());
    EXPECT_EQ(SKF_EncryptFinal(key, last.data(), &len), SAR_OK);
    out.insert(out.end(), last.begin(), last.begin() + len);
    return out;
}

// Counterpart of encrypt_in_updates. The sizes must add up to data.size(), as pos moves by them
// alone. With padding, the final step returns what the last block holds besides its pad, which may
// be nothing.
Bytes decrypt_in_updates(HANDLE key, const Bytes& data, const std::vector<size_t>& sizes) {
    Bytes out;
    size_t pos = 0;
    for (size_t n : sizes) {
        Bytes piece(n + 64);
        ULONG len = static_cast<ULONG>(piece.size());
        EXPECT_EQ(SKF_DecryptUpdate(key, const_cast<BYTE*>(data.data()) + pos, static_cast<ULONG>(n), piece.data(), &len), SAR_OK);
        out.insert(out.end(), piece.begin(), piece.begin() + len);
        pos += n;
    }
    Bytes last(64);
    ULONG len = static_cast<ULONG>(last.size());
    EXPECT_EQ(SKF_DecryptFinal(key, last.data(), &len), SAR_OK);
    out.insert(out.end(), last.begin(), last.begin() + len);
    return out;
}

class CipherExports : public Exports2Fixture {
protected:
    // Hands over a bare pointer with no length, so key must hold as many bytes as alg needs: 16
    // for SM4, 24 for the 0x2001 key used further down.
    HANDLE load_key(ULONG alg, const Bytes& key = kKey) {
        HANDLE h = nullptr;
        EXPECT_EQ(SKF_SetSessionKey(first, const_cast<BYTE*>(key.data()), alg, &h), SAR_OK);
        return h;
    }

    // One-shot and update round trips for every mode, compared with OpenSSL.
    void round_trips() {
        for (const Mode& m : kModes) {
            SCOPED_TRACE(m.name);
            HANDLE key = load_key(m.alg);
            const Bytes iv = m.iv ? kIv : Bytes();
            // Padded messages may have any length: 0 becomes one block of 16 and 1301 becomes
            // 1312. Without padding a size must be whole blocks, as 2000 is 125 of them and 5008
            // is 313.
            const std::vector<size_t> sizes = m.padding ? std::vector<size_t>{0, 16, 48, 1301, 5000}
                                                        : std::vector<size_t>{16, 48, 2000, 5008};
            for (size_t size : sizes) {
                const Bytes plain = pattern(size, 7);
                const Bytes expected = ossl_cipher(m.ossl, kKey, iv, true, m.padding == 1, plain);
                ASSERT_EQ(SKF_EncryptInit(key, cipher_param(m.padding, iv)), SAR_OK);
                ULONG needed = 0;
                // The null output makes this a size query. It must leave the started operation
                // usable, since the real call follows without another Init.
                ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(size), nullptr, &needed), SAR_OK);
                EXPECT_EQ(needed, expected.size());
                Bytes out(needed);
                ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(size), out.data(), &needed), SAR_OK);
                out.resize(needed);
                EXPECT_EQ(out, expected) << size;

                ASSERT_EQ(SKF_DecryptInit(key, cipher_param(m.padding, iv)), SAR_OK);
                // Sized by the ciphertext, the upper bound for the plaintext; back_len then cuts
                // off the pad, for example from 1312 to 1301 bytes.
                Bytes back(expected.size());
                ULONG back_len = static_cast<ULONG>(back.size());
                ASSERT_EQ(SKF_Decrypt(key, const_cast<BYTE*>(expected.data()), static_cast<ULONG>(expected.size()),
                                      back.data(), &back_len), SAR_OK);
                back.resize(back_len);
                EXPECT_EQ(back, plain) << size;
            }
            // Odd update sizes, both directions.
            const Bytes plain = pattern(1301, 3);
            const Bytes padded_plain = m.padding ? plain : pattern(1296, 3);
            const Bytes expected = ossl_cipher(m.ossl, kKey, iv, true, m.padding == 1, padded_plain);
            ASSERT_EQ(SKF_EncryptInit(key, cipher_param(m.padding, iv)), SAR_OK);
            // The pieces add up to 1301 with padding and 1296, or 81 blocks, without. The first
            // cuts fall inside a block, so bytes must be carried from call to call.
            const std::vector<size_t> pieces = m.padding ? std::vector<size_t>{5, 20, 1, 1100, 175}
                                                        : std::vector<size_t>{5, 20, 1, 1100, 170};
            EXPECT_EQ(encrypt_in_updates(key, padded_plain, pieces), expected);
            ASSERT_EQ(SKF_DecryptInit(key, cipher_param(m.padding, iv)), SAR_OK);
            const size_t total = expected.size();
            // The first three pieces make 1040, and the last takes the rest: 272 of 1312 bytes
            // with padding, 256 of 1296 without.
            EXPECT_EQ(decrypt_in_updates(key, expected, {7, 33, 1000, total - 1040}), padded_plain);
            EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
        }
    }
};

TEST_F(CipherExports, CommandPathAgreesWithOpenSsl) {
    round_trips();
    // Proves the route as well as the result: without this check the bytes could agree although
    // the data went the other way.
    EXPECT_TRUE(device->sector_calls.empty());
}

class FastCipherExports : public CipherExports {
protected:
    // The longest round-trip messages, 5000 and 5008 bytes, exceed this value, so they also cover
    // data larger than a single transfer of this size.
    uint32_t max_transfer() const override { return 4096; }
};

TEST_F(FastCipherExports, FastPathAgreesWithOpenSsl) {
    round_trips();
    EXPECT_FALSE(device->sector_calls.empty());
    // The counts cannot be negative, so a zero sum means that none of the three commands was sent.
    EXPECT_EQ(token.count("EncryptInit") + token.count("EncryptUpdate") + token.count("DecryptUpdate"), 0u);
}

TEST_F(FastCipherExports, BadPaddingOnDecryptionIsAnError) {
    HANDLE key = load_key(SGD_SM4_ECB);
    // A block whose last byte is not a valid pad value.
    const Bytes bad = ossl_cipher("SM4-ECB", kKey, {}, true, false, pattern(32, 0x40));
    ASSERT_EQ(SKF_DecryptInit(key, cipher_param(1)), SAR_OK);
    Bytes out(64);
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_Decrypt(key, const_cast<BYTE*>(bad.data()), 32, out.data(), &len), SAR_DECRYPTPADERR);
    // The failed one-shot call is followed by a fresh start, so the update sequence begins with
    // nothing held.
    ASSERT_EQ(SKF_DecryptInit(key, cipher_param(1)), SAR_OK);
    len = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF_DecryptUpdate(key, const_cast<BYTE*>(bad.data()), 32, out.data(), &len), SAR_OK);
    // With padding, the last whole block is held back because it may carry the pad: of 32 bytes
    // only 16 come out. The bad pad therefore shows up in the final step and not in the update.
    EXPECT_EQ(len, 16u);
    len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_DecryptFinal(key, out.data(), &len), SAR_DECRYPTPADERR);
}

TEST_F(CipherExports, LengthRulesAndEdgeCases) {
    HANDLE key = load_key(SGD_SM4_ECB);
    ASSERT_EQ(SKF_EncryptInit(key, cipher_param(0)), SAR_OK);
    Bytes data = pattern(64);
    ULONG len = 0;
    // Not whole blocks without padding: refused even for a size query.
    EXPECT_EQ(SKF_Encrypt(key, data.data(), 17, nullptr, &len), SAR_INVALIDPARAMERR);
    // Padding: 32 bytes give 48, none give one block.
    ASSERT_EQ(SKF_EncryptInit(key, cipher_param(1)), SAR_OK);
    EXPECT_EQ(SKF_Encrypt(key, data.data(), 32, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 48u);
    EXPECT_EQ(SKF_Encrypt(key, data.data(), 0, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 16u);
    // Updates keep what does not fill a block.
    Bytes out(64);
    len = 0;
    EXPECT_EQ(SKF_EncryptUpdate(key, data.data(), 5, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 0u);
    // The command count is taken before the real 5-byte update to show that a piece which fills no
    // block is kept on the host and sends nothing.
    const size_t sent = token.command_count();
    len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_EncryptUpdate(key, data.data(), 5, out.data(), &len), SAR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(token.command_count(), sent);
    len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_EncryptUpdate(key, data.data() + 5, 20, out.data(), &len), SAR_OK);
    // The 5 held bytes and these 20 make 25: one block of 16 comes out and 9 bytes stay.
    EXPECT_EQ(len, 16u);

    // IV of the wrong length: refused for encryption, not tested for decryption.
    HANDLE cbc = load_key(SGD_SM4_CBC);
    EXPECT_EQ(SKF_EncryptInit(cbc, cipher_param(0, pattern(8))), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DecryptInit(cbc, cipher_param(0, pattern(16))), SAR_OK);

    // A held part block at decryption end.
    ASSERT_EQ(SKF_DecryptInit(key, cipher_param(0)), SAR_OK);
    len = static_cast<ULONG>(out.size());
    // Seventeen bytes are one block and one byte over. Without padding that byte can never be
    // completed, so the final step reports a length error.
    ASSERT_EQ(SKF_DecryptUpdate(key, data.data(), 17, out.data(), &len), SAR_OK);
    len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_DecryptFinal(key, out.data(), &len), SAR_INDATALENERR);

    // Unknown handle: refused, also for a size query.
    len = 0;
    EXPECT_EQ(SKF_Decrypt(skf::handle_of(0x7FFFFFF0), data.data(), 16, nullptr, &len), SAR_INVALIDHANDLEERR);
    // first is a live handle, but of a container. A lookup must check the kind of object and not
    // just that the handle exists.
    EXPECT_EQ(SKF_Encrypt(first, data.data(), 16, nullptr, &len), SAR_INVALIDHANDLEERR);
}

TEST_F(CipherExports, DecryptUpdateKeepsItsOutputWhenTheBufferIsTooSmall) {
    HANDLE key = load_key(SGD_SM4_ECB);
    const Bytes plain = pattern(64, 9);
    const Bytes cipher = ossl_cipher("SM4-ECB", kKey, {}, true, true, plain);  // 80 bytes
    ASSERT_EQ(SKF_DecryptInit(key, cipher_param(1)), SAR_OK);
    Bytes out(128);
    // Too small on purpose: 48 bytes in with the last block held back give 32 out. The failing
    // call reports that size in len.
    ULONG len = 10;
    EXPECT_EQ(SKF_DecryptUpdate(key, const_cast<BYTE*>(cipher.data()), 48, out.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    // Nothing was consumed: the same call with room succeeds, and the rest follows.
    EXPECT_EQ(decrypt_in_updates(key, cipher, {48, 32}), plain);
}

TEST_F(CipherExports, SessionKeysAreMadeAndClosed) {
    HANDLE generated = nullptr;
    EXPECT_EQ(SKF_GenerateSessionKey(first, 0x999, &generated), SAR_INVALIDPARAMERR);
    // The unknown algorithm is refused on the host, before anything reaches the token.
    EXPECT_EQ(token.command_count(), 0u);
    ASSERT_EQ(SKF_GenerateSessionKey(first, SGD_SM4_ECB, &generated), SAR_OK);
    HANDLE triple = load_key(0x2001, pattern(24));
    // The generated key took slot 0, so this one is in slot 1. Reading the card's state shows that
    // all 24 bytes arrived.
    EXPECT_EQ(token.card().state().slots[1]->key, pattern(24));
    HANDLE device_key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(hdev(), const_cast<BYTE*>(kKey.data()), SGD_SM4_ECB, &device_key), SAR_OK);
    EXPECT_EQ(token.count("OpenApplication"), 1u);
    HANDLE device_key2 = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(hdev(), const_cast<BYTE*>(kKey.data()), SGD_SM4_ECB, &device_key2), SAR_OK);
    // The count stays at one, so a second key set through the device handle reuses the open
    // application and, below, the container.
    EXPECT_EQ(token.count("OpenApplication"), 1u);
    EXPECT_EQ(token.count("OpenContainer"), 1u);

    // The device key encrypts like OpenSSL.
    ASSERT_EQ(SKF_EncryptInit(device_key, cipher_param(0)), SAR_OK);
    Bytes data = pattern(32), out(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_Encrypt(device_key, data.data(), 32, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_cipher("SM4-ECB", kKey, {}, true, false, data));

    for (HANDLE h : {generated, triple, device_key, device_key2}) EXPECT_EQ(SKF_CloseHandle(h), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(generated), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(nullptr), SAR_INVALIDHANDLEERR);
}

TEST_F(CipherExports, EvictionLeavesNoHandleOnAReusedSlot) {
    // Eight keys fill the token's slots, so the next load has to destroy one of them.
    std::vector<HANDLE> keys(8);
    for (auto& h : keys) ASSERT_EQ(SKF_GenerateSessionKey(first, SGD_SM4_ECB, &h), SAR_OK);
    HANDLE mac = nullptr;
    BLOCKCIPHERPARAM p = cipher_param(0);
    // The MAC depends on keys[7]. When that key is evicted the MAC handle must go too, or it would
    // go on under the key that took the slot.
    ASSERT_EQ(SKF_MacInit(keys[7], &p, &mac), SAR_OK);
    HANDLE fresh = nullptr;
    ASSERT_EQ(SKF_SetSessionKey(first, const_cast<BYTE*>(kKey.data()), SGD_SM4_ECB, &fresh), SAR_OK);
    EXPECT_EQ(token.count("DestroySessionKey"), 1u);
    // Key ID 8 now holds the new key: the old handle and its MAC are gone.
    ULONG len = 0;
    BYTE data[16] = {};
    EXPECT_EQ(SKF_Encrypt(keys[7], data, 16, nullptr, &len), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_Mac(mac, data, 16, nullptr, &len), SAR_INVALIDHANDLEERR);
    ASSERT_EQ(SKF_EncryptInit(fresh, cipher_param(0)), SAR_OK);
    Bytes out(16);
    len = 16;
    ASSERT_EQ(SKF_Encrypt(fresh, data, 16, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, ossl_cipher("SM4-ECB", kKey, {}, true, false, Bytes(16, 0)));
}

// Sizes near 2^32 are computed in 64 bits: a size that a ULONG cannot answer is SAR_INDATALENERR,
// never a wrapped small number.
void sizes_past_ulong(HANDLE key) {
    BYTE data[16] = {};
    // A marker value: a refused query must leave len alone, which is checked after the two
    // refusals.
    ULONG len = 7;
    ASSERT_EQ(SKF_EncryptInit(key, cipher_param(1)), SAR_OK);
    // 0xFFFFFFF8 is padded by 8 to exactly 2^32. 0xFFFFFFF0 is already whole blocks and gains a
    // full pad block, reaching 2^32 too. 0xFFFFFFE0 gains 16 and gives 0xFFFFFFF0, which still
    // fits.
    EXPECT_EQ(SKF_Encrypt(key, data, 0xFFFFFFF8u, nullptr, &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_Encrypt(key, data, 0xFFFFFFF0u, nullptr, &len), SAR_INDATALENERR);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(SKF_Encrypt(key, data, 0xFFFFFFE0u, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 0xFFFFFFF0u);
    // The 8 held bytes make the next query overflow: 8 + 0xFFFFFFFF is 0x100000007, or 2^32 in
    // whole blocks. With nothing held the answer would be 0xFFFFFFF0 and would fit.
    ASSERT_EQ(SKF_EncryptUpdate(key, data, 8, data, &len), SAR_OK);
    EXPECT_EQ(SKF_EncryptUpdate(key, data, 0xFFFFFFFFu, nullptr, &len), SAR_INDATALENERR);
    ASSERT_EQ(SKF_DecryptInit(key, cipher_param(0)), SAR_OK);
    len = 16;
    ASSERT_EQ(SKF_DecryptUpdate(key, data, 8, data, &len), SAR_OK);
    EXPECT_EQ(SKF_DecryptUpdate(key, data, 0xFFFFFFFFu, nullptr, &len), SAR_INDATALENERR);
}

TEST_F(CipherExports, SizesPastAUlongAreRefused) { sizes_past_ulong(load_key(SGD_SM4_ECB)); }

// The same limits with the fast fixture, because the size rules must not depend on the path.
TEST_F(FastCipherExports, SizesPastAUlongAreRefused) { sizes_past_ulong(load_key(SGD_SM4_ECB)); }

// Every export that hands out a key handle refuses a null handle pointer before any command.
TEST_F(CipherExports, NullKeyHandlePointerSendsNothing) {
    BYTE* key = const_cast<BYTE*>(kKey.data());
    EXPECT_EQ(SKF_SetSymmKey(hdev(), key, SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetSessionKey(first, key, SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GenerateSessionKey(first, SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ImportSessionKey(first, SGD_SM4_ECB, key, 16, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ImportSessionKeyEx(first, 0, SGD_SM4_ECB, key, 16, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(token.command_count(), 0u);
}

}  // namespace
}  // namespace skf_test
