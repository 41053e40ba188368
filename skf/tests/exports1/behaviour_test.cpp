// Behaviour of the exports against the simulated token: the caches, the PIN answers, file rounds,
// fingerprint polling, deleting applications and formatting with the default key.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "skf/commands/cmd_session_key.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/finger_exports.h"
#include "skf/objects/alg_ids.h"
#include "skf/exports/format_settings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/named_mutex.h"
#include "skf/tests/exports1/exports_fixture.h"

namespace skf_test {
namespace {

// Drops const because the exports take plain char pointers. Use it just for arguments the callee
// reads: writing through a pointer to a string literal is undefined behaviour.
char* s(const char* text) { return const_cast<char*>(text); }

// Asks twice, as the exports expect: a null buffer yields the size in n, then the call with a
// buffer fills it and sets n to the final length. It checks with EXPECT because ASSERT needs a
// void function, so after a failure the test goes on with whatever was returned.
std::vector<BYTE> certificate(HCONTAINER cont, BOOL sign) {
    ULONG n = 0;
    EXPECT_EQ(SKF_ExportCertificate(cont, sign, nullptr, &n), SAR_OK);
    std::vector<BYTE> cert(n);
    EXPECT_EQ(SKF_ExportCertificate(cont, sign, cert.data(), &n), SAR_OK);
    cert.resize(n);
    return cert;
}

class CacheTest : public ExportsFixture {};

TEST_F(CacheTest, RepeatedExportIsAnsweredWithoutCommands) {
    HAPPLICATION app = open_app();
    HCONTAINER cont = open_cont(app, "sm2_cont");
    // Opening the application and container sends commands too; without this they would count
    // towards the export.
    token.clear_log();
    std::vector<BYTE> first = certificate(cont, TRUE);  // size query fills the cache
    // This count is the baseline. As long as later calls leave it unchanged, they were answered
    // without the token.
    const size_t after_first = token.command_count();
    EXPECT_GT(after_first, 0u);
    EXPECT_EQ(certificate(cont, TRUE), first);
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(cont, &type), SAR_OK);
    EXPECT_EQ(type, 2u);
    // Covers the type query as well as the second certificate export: neither sent a command.
    EXPECT_EQ(token.command_count(), after_first);
    // The other slot is read from the token and kept beside the first.
    std::vector<BYTE> exchange = certificate(cont, FALSE);
    EXPECT_NE(exchange, first);
    // With both slots exported, a new baseline is taken. Asking for each again at the same count
    // shows that the second certificate did not push out the first.
    const size_t after_second = token.command_count();
    EXPECT_EQ(certificate(cont, TRUE), first);
    EXPECT_EQ(certificate(cont, FALSE), exchange);
    EXPECT_EQ(token.command_count(), after_second);
    // A PIN verification empties the cache.
    login(app);
    // Cleared after the login, so that the verification's own commands are not in the log that is
    // checked below.
    token.clear_log();
    certificate(cont, TRUE);
    EXPECT_GT(token.count("ExportCertificate"), 0u);
}

// Generating a key pair empties the caches, so the next export reads the new key from the token.
TEST_F(CacheTest, NewKeyPairIsNotAnsweredFromTheCache) {
    HAPPLICATION app = open_app();
    HCONTAINER rsa = open_cont(app, "rsa_cont");
    // The login must come before the first export. A PIN verification empties the cache by itself,
    // so a login placed after the export would hide whether generating the key does.
    login(app);
    RSAPUBLICKEYBLOB before{};
    ULONG n = sizeof(before);
    ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&before), &n), SAR_OK);
    RSAPUBLICKEYBLOB generated{};
    ASSERT_EQ(SKF_GenRSAKeyPair(rsa, 1024, &generated), SAR_OK);
    // Cleared after the generation, so a count above zero can come from the export alone.
    token.clear_log();
    RSAPUBLICKEYBLOB after{};
    n = sizeof(after);
    ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&after), &n), SAR_OK);
    EXPECT_GT(token.command_count(), 0u);
    EXPECT_EQ(after.BitLen, 1024u);
    // The two comparisons work together: the exported modulus must equal the generated one and
    // differ from the one exported earlier, which a stale answer would repeat.
    EXPECT_EQ(std::memcmp(after.Modulus, generated.Modulus, sizeof(after.Modulus)), 0);
    EXPECT_NE(std::memcmp(after.Modulus, before.Modulus, sizeof(after.Modulus)), 0);
}

// A cache hit never answers for a closed container or one whose application or device is gone.
TEST_F(CacheTest, ClosedHandlesAreNotAnsweredFromTheCache) {
    HAPPLICATION app = open_app();
    HCONTAINER cont = open_cont(app, "sm2_cont");
    // The certificate and the public key are both exported while the handle is valid, so that the
    // calls after the close could find a stored answer if the handle were not checked first.
    certificate(cont, TRUE);
    ULONG n = 0;
    ASSERT_EQ(SKF_ExportPublicKey(cont, TRUE, nullptr, &n), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(cont), SAR_OK);
    EXPECT_EQ(SKF_ExportCertificate(cont, TRUE, nullptr, &n), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_ExportPublicKey(cont, TRUE, nullptr, &n), SAR_INVALIDHANDLEERR);
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(cont, &type), SAR_INVALIDHANDLEERR);

    // A fresh handle is needed because the first was closed. This time the container stays open
    // and its application is closed, which must invalidate the container handle as well.
    HCONTAINER again = open_cont(app, "sm2_cont");
    certificate(again, TRUE);
    ASSERT_EQ(SKF_CloseApplication(app), SAR_OK);
    EXPECT_EQ(SKF_ExportCertificate(again, TRUE, nullptr, &n), SAR_INVALIDHANDLEERR);

    // The application handle was closed above, so both levels are opened again before the last
    // case, where disconnecting the device invalidates the container handle beneath it.
    app = open_app();
    HCONTAINER third = open_cont(app, "sm2_cont");
    certificate(third, TRUE);
    ASSERT_EQ(skf::disconnect_dev(dev), SAR_OK);
    EXPECT_EQ(SKF_ExportCertificate(third, TRUE, nullptr, &n), SAR_INVALIDHANDLEERR);
}

// The RSA public key blob carries the certificate's modulus right-aligned, checked with OpenSSL.
TEST_F(CacheTest, PublicKeyBlobsMatchTheCertificates) {
    HAPPLICATION app = open_app();
    HCONTAINER rsa = open_cont(app, "rsa_cont");
    std::vector<BYTE> der = certificate(rsa, TRUE);
    // d2i_X509 moves the pointer it is given past the bytes it has parsed, so it gets a copy and
    // not the vector's own start.
    const unsigned char* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    // The get0 form returns a key still owned by the certificate. It must not be freed here, nor
    // used after X509_free.
    EVP_PKEY* key = X509_get0_pubkey(x509);
    // Starting from null makes EVP_PKEY_get_bn_param allocate the number, which the test then owns
    // and frees.
    BIGNUM* modulus = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "n", &modulus), 1);
    // The blob's modulus field has 256 bytes, but a 1024-bit modulus fills 128. BN_bn2binpad
    // therefore writes 128 zero bytes first and the modulus after them, which is the right
    // alignment expected of the blob.
    std::vector<BYTE> expected(256, 0);
    BN_bn2binpad(modulus, expected.data(), 256);
    BN_free(modulus);
    X509_free(x509);

    RSAPUBLICKEYBLOB blob;
    ULONG n = sizeof(blob);
    ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&blob), &n), SAR_OK);
    EXPECT_EQ(n, sizeof(RSAPUBLICKEYBLOB));
    EXPECT_EQ(blob.AlgID, SGD_RSA);
    EXPECT_EQ(blob.BitLen, 1024u);
    EXPECT_EQ(std::vector<BYTE>(blob.Modulus, blob.Modulus + 256), expected);
    // As four big-endian bytes the exponent 65537 is 00 01 00 01, so its last byte is 1.
    EXPECT_EQ(blob.PublicExponent[3], 0x01);  // 65537

    ECCPUBLICKEYBLOB ecc;
    n = sizeof(ecc);
    ASSERT_EQ(SKF_ExportPublicKey(open_cont(app, "sm2_cont"), TRUE, reinterpret_cast<BYTE*>(&ecc), &n), SAR_OK);
    // The length is 4 bytes for BitLen plus two coordinate fields of 64 bytes: 4 + 64 + 64 = 132.
    EXPECT_EQ(n, 132u);
    EXPECT_EQ(ecc.BitLen, 256u);
    // A 256-bit coordinate needs 32 of its field's 64 bytes and is right-aligned, so the first 32
    // must be zero.
    EXPECT_EQ(std::vector<BYTE>(ecc.XCoordinate, ecc.XCoordinate + 32), std::vector<BYTE>(32, 0));
}

// A token that answers lists and certificates in pieces of 64 bytes, each but the last with 6A9E.
class PiecewiseTest : public ExportsFixture {
protected:
    // The setting goes in front so that it stands among the device settings. Appended, it would
    // land inside the profile's last bracketed section, the rsa_cont container.
    std::string profile() const override { return std::string("list_chunk = 64\n") + kExportsProfile; }
};

TEST_F(PiecewiseTest, ListsAndCertificatesAreJoined) {
    HAPPLICATION app = open_app();
    HCONTAINER cont = open_cont(app, "rsa_cont");
    token.clear_log();
    std::vector<BYTE> der = certificate(cont, TRUE);
    // The helper calls the export twice, so one command per call would give two at most. A higher
    // count shows that a single call fetched several pieces.
    EXPECT_GT(token.count("ExportCertificate"), 2u);
    const unsigned char* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(x509, nullptr);
    // The parser stopped exactly at the end of the buffer, so the joined pieces carry no surplus
    // bytes after the certificate.
    EXPECT_EQ(p, der.data() + der.size());
    X509_free(x509);
    // The long names push the list over one piece: the two from the profile have 8 characters each
    // and these have 28, so the names alone take 8 + 8 + 28 + 28 = 72 bytes against a piece of 64.
    for (int i = 0; i < 2; ++i) {
        const std::string name = "container_with_a_long_name_" + std::to_string(i);
        HCONTAINER c = nullptr;
        login(app);
        ASSERT_EQ(SKF_CreateContainer(app, s(name.c_str()), &c), SAR_OK);
    }
    ULONG n = 0;
    token.clear_log();
    ASSERT_EQ(SKF_EnumContainer(app, nullptr, &n), SAR_OK);
    // Just the size query has run since the log was cleared, so that call already has to collect
    // every piece to know the full length.
    EXPECT_GT(token.count("EnumContainers"), 1u);
    std::vector<char> names(n);
    ASSERT_EQ(SKF_EnumContainer(app, names.data(), &n), SAR_OK);
    EXPECT_NE(std::search(names.begin(), names.end(), std::begin("container_with_a_long_name_1"),
                          std::end("container_with_a_long_name_1")),
              names.end());
}

class PinTest : public ExportsFixture {};

TEST_F(PinTest, WrongPinCountsDownToLocked) {
    HAPPLICATION app = open_app();
    // An arbitrary start value: still finding 77 after the correct PIN shows that a successful
    // verification leaves the count unwritten.
    ULONG retry = 77;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("123456"), &retry), SAR_OK);
    EXPECT_EQ(retry, 77u);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("000000"), &retry), SAR_PIN_INCORRECT);
    // The profile gives the user PIN 3 tries, so the first wrong one leaves 2 and the second
    // leaves 1.
    EXPECT_EQ(retry, 2u);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("000000"), &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, 1u);
    // The token answers the last wrong try with 6983: locked, the count is not written again.
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("000000"), &retry), SAR_PIN_LOCKED);
    // Once locked, even the correct PIN is refused, with the same answer as a wrong one.
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("123456"), &retry), SAR_PIN_LOCKED);
    // Start values that differ from the expected results, so that a count the call failed to write
    // would be noticed.
    ULONG max = 0, left = 9;
    BOOL is_default = 5;
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &left, &is_default), SAR_OK);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(left, 0u);
    // Unblocking takes the profile's admin PIN and sets a new user PIN, which is why the following
    // calls use 654321 and no longer 123456.
    EXPECT_EQ(SKF_UnblockPIN(app, s("12345678"), s("654321"), &retry), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("654321"), &retry), SAR_OK);
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, s("654321"), s("111111"), &retry), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("111111"), &retry), SAR_OK);
}

TEST_F(PinTest, DeviceAuthenticationAnswers) {
    EXPECT_EQ(dev_auth("8765432187654321"), 9u);  // tries left as the result
    // No device authentication has succeeded at this point, so the key change is refused. The next
    // line authenticates with the old key, which shows that it is still in force.
    EXPECT_EQ(SKF_ChangeDevAuthKey(dev, reinterpret_cast<BYTE*>(s("8765432187654321")), 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(dev_auth(), SAR_OK);
    // This call takes the 16-byte key itself, while SKF_DevAuth, reached through the fixture's
    // helper, takes a cryptogram computed from the token's random bytes.
    EXPECT_EQ(VLF_DevAuth(dev, reinterpret_cast<BYTE*>(s("1234567812345678")), 16), SAR_OK);
}

class FileTest : public ExportsFixture {};

TEST_F(FileTest, RoundsFollowTheChunkSize) {
    HAPPLICATION app = open_app();
    login(app);
    // The round counts below hold for this chunk size. It is a global that another test changes,
    // so it is checked before anything is derived from it.
    ASSERT_EQ(skf::command_chunk_size, 1024);
    std::vector<BYTE> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    token.clear_log();
    ASSERT_EQ(SKF_WriteFile(app, s("notes"), 0, data.data(), 2048), SAR_OK);
    // 2048 bytes make two full rounds of 1024; the 952 bytes written next complete the 3000.
    EXPECT_EQ(token.count("WriteFile"), 2u);
    ASSERT_EQ(SKF_WriteFile(app, s("notes"), 2048, data.data() + 2048, 952), SAR_OK);
    token.clear_log();
    std::vector<BYTE> back(3000);
    ULONG n = static_cast<ULONG>(back.size());
    ASSERT_EQ(SKF_ReadFile(app, s("notes"), 0, 3000, back.data(), &n), SAR_OK);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(back, data);
    // 3000 bytes are read as 1024 + 1024 + 952, hence three rounds.
    EXPECT_EQ(token.count("ReadFile"), 3u);
    // A read past the end stops at the file's end.
    n = 3000;
    // The profile's file has 4000 bytes, so from offset 3500 there are 500 left, and n is lowered
    // from 3000 to that.
    ASSERT_EQ(SKF_ReadFile(app, s("notes"), 3500, 3000, back.data(), &n), SAR_OK);
    EXPECT_EQ(n, 500u);
}

TEST_F(FileTest, CreateListDescribeDelete) {
    HAPPLICATION app = open_app();
    login(app);
    const std::string name31(31, 'n');
    ASSERT_EQ(SKF_CreateFile(app, s(name31.c_str()), 0xFFFF, 0x11, 0xFF), SAR_OK);
    FILEATTRIBUTE info{};
    ASSERT_EQ(SKF_GetFileInfo(app, s(name31.c_str()), &info), SAR_OK);
    // FileName is read as a C string, so this checks that a 31-character name comes back whole and
    // also terminated.
    EXPECT_EQ(std::string(info.FileName), name31);
    EXPECT_EQ(info.FileSize, 0xFFFFu);
    EXPECT_EQ(info.ReadRights, 0x11u);
    EXPECT_EQ(info.WriteRights, 0xFFu);
    // Size and read rights differ from the first creation, yet the call is refused: the name alone
    // decides whether the file exists.
    EXPECT_EQ(SKF_CreateFile(app, s(name31.c_str()), 16, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    ASSERT_EQ(SKF_DeleteFile(app, s(name31.c_str())), SAR_OK);
    // A missing file is reported as such even though the info pointer is null.
    EXPECT_EQ(SKF_GetFileInfo(app, s(name31.c_str()), nullptr), SAR_FILE_NOT_EXIST);
}

class AppTest : public ExportsFixture {};

TEST_F(AppTest, CreateOpenCloseDelete) {
    ASSERT_EQ(dev_auth(), SAR_OK);
    HAPPLICATION app = nullptr;
    // The 5 and 4 are retry counts. They happen to equal the lengths of these two PINs, but they
    // are not lengths.
    ASSERT_EQ(SKF_CreateApplication(dev, s("NEW"), s("admin"), 5, s("user"), 4, 0x11, &app), SAR_OK);
    // The refused creation is given the same app variable, which the calls below go on using: the
    // handle from the first creation must survive it.
    EXPECT_EQ(SKF_CreateApplication(dev, s("NEW"), s("admin"), 5, s("user"), 4, 0x11, &app), SAR_APPLICATION_EXISTS);
    HAPPLICATION second = open_app("NEW");
    EXPECT_NE(second, app);
    HCONTAINER cont = nullptr;
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("user"), &retry), SAR_OK);
    ASSERT_EQ(SKF_CreateContainer(app, s("c1"), &cont), SAR_OK);
    // The application is deleted by name while two handles to it and one container handle are
    // open. All three must stop working, not just the one the creation returned.
    ASSERT_EQ(SKF_DeleteApplication(dev, s("NEW")), SAR_OK);
    ULONG n = 0;
    EXPECT_EQ(SKF_EnumContainer(app, nullptr, &n), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_EnumContainer(second, nullptr, &n), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetContainerType(cont, &n), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_OpenApplication(dev, s("NEW"), &app), SAR_APPLICATION_NOT_EXISTS);
}

// The extended information: the four attribute bytes of the creation, then the token's security state.
TEST_F(AppTest, ExtendedInformationCarriesPinLengthsAndSecurityState) {
    ASSERT_EQ(dev_auth(), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SKF_CreateApplicationEx(dev, s("EXT"), s("admin123"), 5, s("user12"), 4, 0xFF, 6, 16, 8, 12, &app),
              SAR_OK);
    BYTE b[4] = {};
    // A start value other than zero, so that reading 0 below shows the call wrote the state.
    ULONG state = 0xFFFF;
    ASSERT_EQ(SKF_GetApplicationInfoEx(app, &b[0], &b[1], &b[2], &b[3], &state), SAR_OK);
    EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{6, 16, 8, 12}));
    EXPECT_EQ(state, 0u);
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, s("user12"), &retry), SAR_OK);
    ASSERT_EQ(SKF_GetApplicationInfoEx(app, &b[0], &b[1], &b[2], &b[3], &state), SAR_OK);
    // Verifying the user PIN turns the state from 0 into 0x10, and clearing the secure state
    // brings it back to 0.
    EXPECT_EQ(state, 0x10u);
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    ASSERT_EQ(SKF_GetApplicationInfoEx(app, &b[0], &b[1], &b[2], &b[3], &state), SAR_OK);
    EXPECT_EQ(state, 0u);
}

// The fingerprint token: verification without a PIN polls without the export lock, bounded.
const char* kFingerProfile = R"(
buffer_size = 288
fingerprint = yes
enroll_steps = 3
finger_script = wait wait ok:1
dev_auth_key = 1234567812345678

[application FP_APP]
admin_pin = admin123
user_pin = user1234
)";

// A virtual clock that records whether the export lock was held during the long pauses.
class LockWatchClock : public platform::VirtualClock {
public:
    // Pauses below 200 ms are passed on uncounted. For the longer ones the lock is examined before
    // the virtual time moves on, while the caller is still inside its wait. A null lock record
    // counts as not held.
    void SleepMs(uint32_t ms) override {
        if (ms >= 200) {
            ++long_sleeps;
            skf::named_mutex* record = skf::export_lock().record;
            if (record && record->lock_count > 0) ++held_while_waiting;
        }
        VirtualClock::SleepMs(ms);
    }
    std::atomic<int> long_sleeps{0};
    std::atomic<int> held_while_waiting{0};
};

class FingerTest : public ExportsFixture {
protected:
    // This replaces the fixture's profile instead of extending it: APP1 and its containers do not
    // exist here, and the fixture's login helper does not fit this user PIN.
    std::string profile() const override { return kFingerProfile; }
};

TEST_F(FingerTest, EmptyPinVerifiesByFingerWithoutHoldingTheLock) {
    // The test keeps its own reference to the clock, because it reads the two counters after
    // handing the clock over.
    auto watch = std::make_shared<LockWatchClock>();
    platform::SetClock(watch);
    HAPPLICATION app = open_app("FP_APP");
    ULONG progress = 0;
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 1), SAR_OK);
    // The profile asks for 3 enrolment steps, so the first two touches return this code and the
    // third returns SAR_OK.
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 1, &progress), 0x0B000039u);
    EXPECT_EQ(progress, 1u);
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 1, &progress), 0x0B000039u);
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 1, &progress), SAR_OK);
    ULONG retry = 55;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s(""), &retry), SAR_OK);
    EXPECT_EQ(token.count("VerifyPin"), 0u);
    // The script answers wait twice before the match, and each wait costs one pause: two long
    // sleeps, with the lock free during both.
    EXPECT_EQ(watch->long_sleeps.load(), 2);
    EXPECT_EQ(watch->held_while_waiting.load(), 0);
    platform::SetClock(nullptr);
}

TEST_F(FingerTest, WaitingWithoutEndIsCancelled) {
    HAPPLICATION app = open_app("FP_APP");
    // Waits replace the profile's script, so no poll brings a match and the time limit has to end
    // the loop. The clock is virtual, so this takes no real waiting.
    token.card().state().finger_script.assign(1000, "wait");
    ULONG retry = 55;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, nullptr, &retry), SAR_TIMEOUTERR);
    EXPECT_EQ(token.count("EnrollVerifyCancel"), 1u);
    // The bound is one poll at the start, one for each pause that fits into the limit, and one to
    // spare at the edge.
    EXPECT_LE(token.count("VerifyFingerPrint"), 1 + skf::kFingerWaitLimitMs / skf::kFingerPollMs + 1);
}

TEST_F(FingerTest, FailedFingerReportsTriesLeft) {
    HAPPLICATION app = open_app("FP_APP");
    token.card().state().finger_script = {"fail"};
    ULONG retry = 55;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, s(""), &retry), SAR_PIN_INCORRECT);
    ULONG v[4] = {};
    BYTE record[32];
    ULONG n = sizeof(record);
    ASSERT_EQ(SKF_GetFingerInfo(app, USER_TYPE, &v[0], &v[1], &v[2], &v[3], record, &n), SAR_OK);
    // The count given back by the failed verification must agree with the fourth value the token's
    // finger information reports.
    EXPECT_EQ(retry, v[3]);
    EXPECT_GT(retry, 0u);
    // With too small a buffer the call fails but still sets n to the 16 bytes it needs, so a
    // caller can retry with the right size.
    n = 3;
    EXPECT_EQ(SKF_GetFingerInfo(app, USER_TYPE, &v[0], &v[1], &v[2], &v[3], record, &n), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 16u);
}

// Deleting an application checks device authentication before its fingerprints are touched.
TEST_F(FingerTest, DeleteApplicationWithoutAuthenticationTouchesNothing) {
    EXPECT_EQ(SKF_DeleteApplication(dev, s("FP_APP")), SAR_INVALIDHANDLEERR);
    // The refusal is decided on the host: not a single command may reach the token, so the
    // fingerprints cannot be half deleted.
    EXPECT_EQ(token.command_count(), 0u);
    ASSERT_EQ(dev_auth(), SAR_OK);
    // Authenticating sent commands of its own; they are removed so that the counts describe the
    // deletion.
    token.clear_log();
    EXPECT_EQ(SKF_DeleteApplication(dev, s("FP_APP")), SAR_OK);
    EXPECT_EQ(token.count("DeleteFingerPrint"), 2u);
    EXPECT_EQ(token.count("DeleteApplication"), 1u);
}

class FormatTest : public ExportsFixture {};

TEST_F(FormatTest, EnvironmentReplacesTheDefaultKey) {
    uint8_t field[skf::kDevAuthKeyField];
    setenv(skf::kFormatKeyVariable, "1111222233334444", 1);
    skf::default_dev_auth_key(field);
    // The variable belongs to the whole process. Left set, it would change the second call below
    // and the key used by later formatting tests.
    unsetenv(skf::kFormatKeyVariable);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field)), "1111222233334444");
    EXPECT_EQ(field[31], 0);
    // The same call now gives the built-in key, so the environment is looked up on each call and
    // not remembered from the first.
    skf::default_dev_auth_key(field);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field)), "1234567812345678");
}

TEST_F(FormatTest, DefaultKeyIsASettingWithTheSameDefault) {
    ASSERT_EQ(SKF_FormatDev(dev), SAR_OK);
    const std::vector<sim_token::LogEntry> log = token.log();
    const Bytes& format = log.back().command;
    const std::string key = "1234567812345678";
    // The format command carries the key in a 32-byte field: 16 characters followed by 16 zero
    // bytes. The search covers the padding too, wherever the field lies in the command.
    Bytes field(key.begin(), key.end());
    field.resize(32, 0);
    EXPECT_NE(std::search(format.begin(), format.end(), field.begin(), field.end()), format.end());
    EXPECT_EQ(dev_auth(), SAR_OK);

    skf::set_default_dev_auth_key("8765432187654321");
    ASSERT_EQ(SKF_FormatDev(dev), SAR_OK);
    // Null restores the built-in default, which matters because the setting outlives this test and
    // the fixture does not reset it. The token keeps the key it was formatted with, so the
    // authentication below still uses the other one.
    skf::set_default_dev_auth_key(nullptr);
    EXPECT_EQ(dev_auth("8765432187654321"), SAR_OK);
}

}  // namespace
}  // namespace skf_test

namespace skf_test {
namespace {

class VendorTest : public ExportsFixture {};

TEST_F(VendorTest, OemAreaInPieces) {
    ULONG capacity = 0;
    ASSERT_EQ(VLF_GetFSMaxCap(dev, &capacity), SAR_OK);
    EXPECT_GT(capacity, 0u);
    BYTE oem[200];
    ULONG n = sizeof(oem);
    // These 8 bytes at offset 128 are the profile's oem_text. They come without a terminator, so
    // the string is built with an explicit length.
    ASSERT_EQ(VLF_ReadOemInfo(dev, 128, 8, oem, &n), SAR_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oem), 8), "duvudeva");
    // A small chunk forces several rounds: 100 bytes go as 40 + 40 + 20, three commands in each
    // direction. The fixture's TearDown puts the size back.
    skf::command_chunk_size = 40;
    std::vector<BYTE> text(100);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<BYTE>('a' + i % 26);
    // The write takes a non-const buffer, so a copy is kept to check that the caller's data comes
    // back unchanged.
    const std::vector<BYTE> kept = text;
    token.clear_log();
    ASSERT_EQ(VLF_WriteOemInfo(dev, 136, 100, text.data()), SAR_OK);
    EXPECT_EQ(token.count("WriteOemInfo"), 3u);
    EXPECT_EQ(text, kept);
    // n is both capacity and result; the first read left 8 in it, too little for 100 bytes.
    n = sizeof(oem);
    token.clear_log();
    ASSERT_EQ(VLF_ReadOemInfo(dev, 136, 100, oem, &n), SAR_OK);
    EXPECT_EQ(token.count("ReadOemInfo"), 3u);
    EXPECT_EQ(std::vector<BYTE>(oem, oem + n), kept);

}

TEST_F(VendorTest, RemoteUnlockResponseNeedsItsLength) {
    BYTE challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE out[64];
    // 19 and 20 sit on either side of the limit: one byte short gives 1, the exact length gives 0.
    ULONG n = 19;
    EXPECT_EQ(VLF_GenRemoteUnlockResponse(challenge, s("12345678"), s("87654321"), out, &n), 1u);
    n = 20;
    EXPECT_EQ(VLF_GenRemoteUnlockResponse(challenge, s("12345678"), s("87654321"), out, &n), 0u);
    EXPECT_EQ(n, 20u);
}

// Enciphered file rounds are half the chunk; the closing round is always sent.
TEST_F(FileTest, EncipheredRounds) {
    HAPPLICATION app = open_app();
    login(app);
    HCONTAINER hcont = open_cont(app, "sm2_cont");
    skf::gm_sc_dev* d = nullptr;
    skf::gm_sc_app* a = nullptr;
    // The lookup also fills in the owning device and application. The test needs them to install a
    // session key of known value by a direct command.
    skf::gm_sc_cont* cont = skf::gm_sc_dev_list::instance().find_container(skf::handle_value(hcont), &d, &a);
    ASSERT_NE(cont, nullptr);
    const uint32_t alg = skf::sym_map_id(SGD_SM4_ECB);
    BYTE key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ULONG key_id = 0;
    ASSERT_EQ(skf::cmd_SetSessionKey(d->transport, a->app_id, cont->cont_id, alg, key, 16, &key_id), 0);
    // Registering the token's key id on the container yields a handle that the exports can
    // resolve.
    HANDLE hkey = skf::handle_of(cont->add_key(key_id, alg)->value);
    std::vector<BYTE> data(1024, 0x5A);
    token.clear_log();
    // The simulated token refuses an empty closing block under ECB (6A80); the rounds are sent.
    EXPECT_EQ(SKF_EncryptWriteFile(hkey, s("notes"), 0, data.data(), 1024), SAR_INVALIDPARAMERR);
    const std::vector<sim_token::LogEntry> log = token.log();
    // With a chunk of 1024, enciphered rounds carry 512 bytes: 1024 bytes make two middle rounds,
    // and an empty closing round follows.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command[2], 0);  // P1: middle round
    EXPECT_EQ(log[2].command[2], 1);  // P1: closing round
    EXPECT_EQ(log[0].command.size(), log[1].command.size());
    // The closing command is shorter by exactly one round's 512 bytes, so it carries no data.
    EXPECT_EQ(log[0].command.size() - log[2].command.size(), 512u);
    std::vector<BYTE> back(1024);
    ULONG n = 1024;
    token.clear_log();
    EXPECT_EQ(SKF_EncryptReadFile(hkey, s("notes"), 0, 1024, back.data(), &n), SAR_OK);
    EXPECT_EQ(token.count("CryptReadFile"), 3u);
    // The closing round answers a padding block beyond the caller's buffer: it is cut, not copied.
    EXPECT_EQ(n, 1024u);
    // Offsets the 16-bit field cannot carry are refused with nothing sent.
    token.clear_log();
    // 65552 is 0x10010; cut to 16 bits it would become 16, and the write would land near the start
    // of the file.
    EXPECT_EQ(SKF_EncryptWriteFile(hkey, s("notes"), 65552, data.data(), 16), SAR_INDATALENERR);
    EXPECT_EQ(SKF_EncryptWriteFile(hkey, s("notes"), 0x10000, data.data(), 0), SAR_INDATALENERR);
    n = 16;
    EXPECT_EQ(SKF_EncryptReadFile(hkey, s("notes"), 65552, 16, back.data(), &n), SAR_INDATALENERR);
    n = 32;
    // Here the start fits into 16 bits but the end does not: 0xFFF0 + 32 = 0x10010. The whole
    // range is judged before the first round goes out.
    EXPECT_EQ(SKF_EncryptReadFile(hkey, s("notes"), 0xFFF0, 32, back.data(), &n), SAR_INDATALENERR);
    EXPECT_EQ(token.command_count(), 0u);
}

}  // namespace
}  // namespace skf_test
