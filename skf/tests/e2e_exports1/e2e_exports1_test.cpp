// The token library as a host uses it: loaded with dlopen, its names bound with dlsym, talking to
// simulated tokens in a vpcd reader through pcscd.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "skf/exports/token_api.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The exports take writable LPSTR arguments, while the tests pass literals and c_str() results.
// The cast only changes the type, so nothing may write through the returned pointer.
char* s(const char* text) { return const_cast<char*>(text); }

// Device exports, declared as a host declares them.
typedef ULONG (*EnumDevFn)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDevFn)(LPSTR, DEVHANDLE*);
typedef ULONG (*DisConnectDevFn)(DEVHANDLE);
typedef ULONG (*GenRandomFn)(DEVHANDLE, BYTE*, ULONG);

// The names a host binds, looked up once in the loaded library.
struct TokenLibrary {
    // The dlopen handle that bind() passes to dlsym. Nothing here closes it, so the bound pointers
    // stay usable until the process ends.
    void* module = nullptr;
    EnumDevFn EnumDev;
    ConnectDevFn ConnectDev;
    DisConnectDevFn DisConnectDev;
    GenRandomFn GenRandom;
// Takes each pointer type from the header's declaration, so a changed signature carries over to
// the member. The leading :: is needed because the member has the same name as the function.
// decltype does not evaluate its operand, so the test needs no link-time reference to the export.
#define BIND(name) decltype(&::name) name
    BIND(SKF_DevAuth);
    BIND(SKF_CreateApplication);
    BIND(SKF_OpenApplication);
    BIND(SKF_CloseApplication);
    BIND(SKF_DeleteApplication);
    BIND(SKF_EnumApplication);
    BIND(SKF_VerifyPIN);
    BIND(SKF_ChangePIN);
    BIND(SKF_UnblockPIN);
    BIND(SKF_CreateContainer);
    BIND(SKF_ImportCertificate);
    BIND(SKF_ExportCertificate);
    BIND(SKF_CreateFile);
    BIND(SKF_WriteFile);
    BIND(SKF_ReadFile);
    BIND(SKF_EnumFiles);
    BIND(SKF_DeleteFile);
    BIND(VLF_FormatAllDev);
    BIND(SKF_FormatDev);
    BIND(VLF_GetDeviceCount);
    BIND(SKF_GetPINInfo);
    BIND(SKF_EnrollFingerInit);
    BIND(SKF_EnrollFinger);
#undef BIND

    // F is deduced from the slot, so the cast always matches the member's type. A fatal assertion
    // leaves only the function it stands in, so after a missing name load() carries on and reports
    // further missing names too.
    template <class F>
    void bind(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(module, name));
        ASSERT_NE(slot, nullptr) << name;
    }
    // Opens the library first, because each bind() looks its name up through module. If dlopen
    // fails, the assertion returns before any lookup and prints the loader's own message.
    void load() {
        // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails
        // at load and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup
        // for libraries loaded later.
        module = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        bind(EnumDev, "SKF_EnumDev");
        bind(ConnectDev, "SKF_ConnectDev");
        bind(DisConnectDev, "SKF_DisConnectDev");
        bind(GenRandom, "SKF_GenRandom");
// The same macro name declared members above; here it fills them. #name turns the identifier into
// the string for dlsym, so the export must carry exactly that unmangled name.
#define BIND(name) bind(name, #name)
        BIND(SKF_DevAuth);
        BIND(SKF_CreateApplication);
        BIND(SKF_OpenApplication);
        BIND(SKF_CloseApplication);
        BIND(SKF_DeleteApplication);
        BIND(SKF_EnumApplication);
        BIND(SKF_VerifyPIN);
        BIND(SKF_ChangePIN);
        BIND(SKF_UnblockPIN);
        BIND(SKF_CreateContainer);
        BIND(SKF_ImportCertificate);
        BIND(SKF_ExportCertificate);
        BIND(SKF_CreateFile);
        BIND(SKF_WriteFile);
        BIND(SKF_ReadFile);
        BIND(SKF_EnumFiles);
        BIND(SKF_DeleteFile);
        BIND(VLF_FormatAllDev);
        BIND(SKF_FormatDev);
    BIND(VLF_GetDeviceCount);
    BIND(SKF_GetPINInfo);
    BIND(SKF_EnrollFingerInit);
    BIND(SKF_EnrollFinger);
#undef BIND
    }
};

// Loaded into both slots by SetUp. dev_auth_key has to stay equal to kDevKey, and oem_text is the
// same text that the format test passes to VLF_FormatAllDev.
const char* kProfile = R"(
label = Velka E2E
buffer_size = 1056
oem_text = duvudeva
dev_auth_key = 1234567812345678
)";

// Must be 16 characters long, since sm4_block() passes only the pointer and SM4 reads a 16-byte
// key from it.
const char kDevKey[] = "1234567812345678";

// SM4-ECB of one block with OpenSSL: the device-authentication answer to a challenge.
Bytes sm4_block(const char* key, const Bytes& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(32);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key), nullptr);
    // With padding left on, OpenSSL would append a whole extra block to a 16-byte input and the
    // answer would be 32 bytes long.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// A self-signed certificate made by OpenSSL.
Bytes make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // X.509 version numbers are encoded from zero, so 2 means a v3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4711);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // Valid from now for 86400 seconds, which is one day.
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("E2E Holder"), -1, -1, 0);
    // Using the subject as issuer, together with signing by the same key, makes the certificate
    // self-signed. name points into x and belongs to it, so it is not freed separately.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    // Signing comes after all fields are set, because the signature covers them.
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself. The bytes are copied into out, and the
    // buffer then has to be released with OPENSSL_free.
    int n = i2d_X509(x, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// Walks names stored back to back, each ended by a zero byte, until an empty name or the end of
// the vector. For "A\0BC\0\0" it looks at offsets 0 and 2 and stops at 5. The last name must be
// terminated within the vector, as strlen knows no bound.
bool list_has(const std::vector<char>& list, const std::string& name) {
    for (size_t i = 0; i < list.size() && list[i] != '\0'; i += std::strlen(&list[i]) + 1)
        if (name == &list[i]) return true;
    return false;
}

class E2eExports : public ::testing::Test {
protected:
    // Runs once before the first test. TOKENSUITE_ROOT is set before the library is loaded, so
    // code that runs during the load already sees the temporary directory.
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        static char root_template[] = "/tmp/skf_e2e_exports1_XXXXXX";
        const char* root = mkdtemp(root_template);
        if (root) setenv("TOKENSUITE_ROOT", root, 1);
        library().load();
    }
    static void TearDownTestSuite() {
        if (const char* root = std::getenv("TOKENSUITE_ROOT")) {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the teardown.
            std::filesystem::remove_all(root, ignored);
        }
    }
    // The function-local static gives all tests in the process one loaded library, so state held
    // inside the library carries over from one test to the next.
    static TokenLibrary& library() {
        static TokenLibrary lib;
        return lib;
    }

    // Both slots get a profile before the reader starts, but only slot 0 receives its token here;
    // a test that needs the second one inserts it itself. The virtual clock is created last, after
    // start-up and insertion.
    void SetUp() override {
        for (int slot = 0; slot < 2; ++slot) reader.token(slot).load_profile_text(kProfile);
        ASSERT_NO_THROW(reader.start()) << reader.pcscd().log_text();
        ASSERT_TRUE(reader.insert(0));
        clock = std::make_unique<platform::ScopedVirtualClock>();
    }
    // Ends the virtual clock while the reader still exists; the reader goes later, with the
    // fixture object.
    void TearDown() override { clock.reset(); }

    // Asks for the list size, fetches the list, then connects by reader name. It returns a value,
    // so the fatal ASSERT macros cannot be used; after a failure the caller may get a null handle.
    DEVHANDLE connect(int slot = 0) {
        TokenLibrary& t = library();
        ULONG size = 0;
        EXPECT_EQ(t.EnumDev(TRUE, nullptr, &size), SAR_OK);
        // The spare zero byte keeps the list terminated for list_has(), and keeps the buffer
        // pointer non-null even when size is 0.
        std::vector<char> names(size + 1);
        EXPECT_EQ(t.EnumDev(TRUE, names.data(), &size), SAR_OK);
        EXPECT_TRUE(list_has(names, reader.reader_name(slot)));
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(t.ConnectDev(s(reader.reader_name(slot).c_str()), &dev), SAR_OK);
        return dev;
    }
    // Fetches a fresh 8-byte challenge, leaves the other 8 bytes of the block zero and sends the
    // block back encrypted under key. The export's code is returned unchanged, because callers
    // also check the refusals.
    ULONG dev_auth(DEVHANDLE dev, const char* key) {
        Bytes block(16, 0);
        ULONG rc = library().GenRandom(dev, block.data(), 8);
        if (rc != SAR_OK) return rc;
        Bytes answer = sm4_block(key, block);
        return library().SKF_DevAuth(dev, answer.data(), static_cast<ULONG>(answer.size()));
    }

    pcsc_harness::SimTokenReader reader;
    std::unique_ptr<platform::ScopedVirtualClock> clock;
};

TEST_F(E2eExports, ApplicationPinContainerCertificateAndFiles) {
    TokenLibrary& t = library();
    sim_token::SimToken& token = reader.token(0);
    DEVHANDLE dev = connect();
    ASSERT_NE(dev, nullptr);
    HAPPLICATION app = nullptr;
    // The same call succeeds after dev_auth() below, so the missing device authentication is what
    // this refusal shows.
    EXPECT_EQ(t.SKF_CreateApplication(dev, s("E2E_APP"), s("adminpin"), 5, s("userpin1"), 3, 0xFF, &app),
              SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(dev_auth(dev, kDevKey), SAR_OK);
    ASSERT_EQ(t.SKF_CreateApplication(dev, s("E2E_APP"), s("adminpin"), 5, s("userpin1"), 3, 0xFF, &app), SAR_OK);
    // Closing the handle from the creation and opening the application by name makes the rest of
    // the test run on a handle from SKF_OpenApplication.
    ASSERT_EQ(t.SKF_CloseApplication(app), SAR_OK);
    ASSERT_EQ(t.SKF_OpenApplication(dev, s("E2E_APP"), &app), SAR_OK);
    ULONG size = 0;
    ASSERT_EQ(t.SKF_EnumApplication(dev, nullptr, &size), SAR_OK);
    std::vector<char> apps(size);
    ASSERT_EQ(t.SKF_EnumApplication(dev, apps.data(), &size), SAR_OK);
    EXPECT_TRUE(list_has(apps, "E2E_APP"));

    // PINs: right, wrong with the tries left, locked, unblocked and changed.
    ULONG retry = 99;
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("userpin1"), &retry), SAR_OK);
    EXPECT_EQ(retry, 99u);
    // The application was created with 3 user tries, so wrong PINs leave 2, then 1, and the third
    // locks the PIN. After that even the right PIN is refused.
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("wrong"), &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, 2u);
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("wrong"), &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, 1u);
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("wrong"), &retry), SAR_PIN_LOCKED);
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("userpin1"), &retry), SAR_PIN_LOCKED);
    EXPECT_EQ(t.SKF_UnblockPIN(app, s("adminpin"), s("userpin2"), &retry), SAR_OK);
    EXPECT_EQ(t.SKF_ChangePIN(app, USER_TYPE, s("userpin2"), s("userpin3"), &retry), SAR_OK);
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("userpin2"), &retry), SAR_PIN_INCORRECT);
    // Comes after the deliberate failure, so the user is verified when the container and file
    // steps begin.
    ASSERT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s("userpin3"), &retry), SAR_OK);

    // A certificate in and out; the repeated export sends no APDU.
    HCONTAINER cont = nullptr;
    ASSERT_EQ(t.SKF_CreateContainer(app, s("e2e_cont"), &cont), SAR_OK);
    Bytes cert = make_certificate();
    ASSERT_EQ(t.SKF_ImportCertificate(cont, TRUE, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);
    ULONG length = 0;
    ASSERT_EQ(t.SKF_ExportCertificate(cont, TRUE, nullptr, &length), SAR_OK);
    ASSERT_EQ(length, cert.size());
    // Taken after the length query, so commands sent by that query do not count. An unchanged
    // count after the second export shows the data was already held on the host.
    const size_t commands = token.command_count();
    Bytes back(length);
    ASSERT_EQ(t.SKF_ExportCertificate(cont, TRUE, back.data(), &length), SAR_OK);
    EXPECT_EQ(back, cert);
    EXPECT_EQ(token.command_count(), commands);

    // Files: created, written and read in rounds, listed and deleted.
    ASSERT_EQ(t.SKF_CreateFile(app, s("data.bin"), 3000, 0xFF, 0xFF), SAR_OK);
    Bytes data(3000);
    // Gives 1, 14, 27 and so on modulo 256. The pattern repeats only every 256 bytes, so rounds
    // that are swapped or shifted by another distance show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    token.clear_log();
    ASSERT_EQ(t.SKF_WriteFile(app, s("data.bin"), 0, data.data(), 3000), SAR_OK);
    // 3000 bytes exceed two rounds of the profile's 1056-byte buffer (2112) but fit in three
    // (3168).
    EXPECT_EQ(token.count("WriteFile"), 3u);
    Bytes read(3000);
    ULONG got = 3000;
    ASSERT_EQ(t.SKF_ReadFile(app, s("data.bin"), 0, 3000, read.data(), &got), SAR_OK);
    EXPECT_EQ(got, 3000u);
    EXPECT_EQ(read, data);
    EXPECT_EQ(token.count("ReadFile"), 3u);
    ASSERT_EQ(t.SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    std::vector<char> files(size);
    ASSERT_EQ(t.SKF_EnumFiles(app, files.data(), &size), SAR_OK);
    EXPECT_TRUE(list_has(files, "data.bin"));
    ASSERT_EQ(t.SKF_DeleteFile(app, s("data.bin")), SAR_OK);
    ASSERT_EQ(t.SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    // The list may now be empty. The extra byte keeps data() non-null, so the call is not taken
    // for a size query, and gives list_has() a terminator.
    files.assign(size + 1, '\0');
    ASSERT_EQ(t.SKF_EnumFiles(app, files.data(), &size), SAR_OK);
    EXPECT_FALSE(list_has(files, "data.bin"));

    // The count alone leaves handles valid; an array replaces every device object.
    ULONG max = 0, left = 0;
    EXPECT_EQ(t.VLF_GetDeviceCount(nullptr), 2u);  // both slots of the vpcd reader are listed
    EXPECT_EQ(t.SKF_GetPINInfo(app, USER_TYPE, &max, &left, nullptr), SAR_OK);
    EXPECT_EQ(max, 3u);

    ASSERT_EQ(t.SKF_DeleteApplication(dev, s("E2E_APP")), SAR_OK);
    // cont was never closed; deleting its application is enough to make the handle invalid.
    EXPECT_EQ(t.SKF_ExportCertificate(cont, TRUE, nullptr, &length), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(t.SKF_OpenApplication(dev, s("E2E_APP"), &app), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(t.DisConnectDev(dev), SAR_OK);
}

// Formatting every token stops at the first one that refuses; a clean pass formats both, which
// then authenticate with the new key.
TEST_F(E2eExports, FormatAllDevicesStopsAtTheFirstFailure) {
    TokenLibrary& t = library();
    ASSERT_TRUE(reader.insert(1));
    // The reader's first slot is listed first: its refusal leaves the second slot untouched.
    sim_token::SimToken& refusing = reader.token(0);
    sim_token::SimToken& other = reader.token(1);
    // The status 6A80 scripted for the Format command is what the export reports as
    // SAR_INVALIDPARAMERR below.
    refusing.fault_script("sw Format 1 6A80");
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    info.Version = {1, 0};
    std::strcpy(info.Label, "Formatted");
    BYTE key[32] = {};
    std::memcpy(key, "8765432187654321", 16);
    BYTE retry1 = 6, retry2 = 6;
    // A marker that the failed call must leave untouched; only the clean pass replaces it, with 2.
    ULONG count = 77;
    refusing.clear_log();
    other.clear_log();
    EXPECT_EQ(t.VLF_FormatAllDev(&info, key, 16, s("duvudeva"), &retry1, &retry2, &count), SAR_INVALIDPARAMERR);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(refusing.count("Format"), 1u);
    // After the refusal neither an authentication nor the OEM text follows on this token, and the
    // other token receives no command at all.
    EXPECT_EQ(refusing.count("DevAuth"), 0u);
    EXPECT_EQ(refusing.count("WriteOemInfo"), 0u);
    EXPECT_EQ(other.command_count(), 0u);
    refusing.clear_faults();
    ASSERT_EQ(t.VLF_FormatAllDev(&info, key, 16, s("duvudeva"), &retry1, &retry2, &count), SAR_OK);
    EXPECT_EQ(count, 2u);
    DEVHANDLE dev = connect(1);
    // The return code itself carries the tries left: 6 set by the format, less this one, gives 5.
    EXPECT_EQ(dev_auth(dev, kDevKey), 5u);  // six tries after the format, one used
    EXPECT_EQ(dev_auth(dev, "8765432187654321"), SAR_OK);
    // The single-device format writes the default key, which then authenticates.
    ASSERT_EQ(t.SKF_FormatDev(dev), SAR_OK);
    EXPECT_EQ(dev_auth(dev, kDevKey), SAR_OK);
    // A device count into an array replaces every device object: the old handle is gone.
    DEVHANDLE handles[4] = {};
    EXPECT_EQ(t.VLF_GetDeviceCount(handles), 2u);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(t.SKF_FormatDev(dev), SAR_INVALIDPARAMERR);
    EXPECT_EQ(t.DisConnectDev(dev), SAR_INVALIDPARAMERR);
}

// The fingerprint path of SKF_VerifyPIN against the simulator's scripted finger: two answers of
// "not finished", then a match; later a finger that does not match costs a try.
TEST_F(E2eExports, EmptyPinVerifiesByFinger) {
    TokenLibrary& t = library();
    sim_token::SimToken& token = reader.token(0);
    // Loaded after SetUp has inserted the token but before connect(), so FP_APP is there when the
    // library opens it.
    token.load_profile_text(R"(
fingerprint = yes
enroll_steps = 2
finger_script = wait wait ok:3

[application FP_APP]
admin_pin = admin123
user_pin = user1234
)");
    DEVHANDLE dev = connect();
    HAPPLICATION app = nullptr;
    ASSERT_EQ(t.SKF_OpenApplication(dev, s("FP_APP"), &app), SAR_OK);
    ULONG progress = 0;
    ASSERT_EQ(t.SKF_EnrollFingerInit(app, USER_TYPE, 3), SAR_OK);
    // With enroll_steps = 2 the first call ends with a code other than SAR_OK and progress 1, and
    // the second call completes the enrolment.
    EXPECT_EQ(t.SKF_EnrollFinger(app, USER_TYPE, 3, &progress), 0x0B000039u);
    EXPECT_EQ(progress, 1u);
    ASSERT_EQ(t.SKF_EnrollFinger(app, USER_TYPE, 3, &progress), SAR_OK);
    token.clear_log();
    ULONG retry = 42;
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, s(""), &retry), SAR_OK);
    EXPECT_EQ(retry, 42u);
    EXPECT_EQ(token.count("VerifyPin"), 0u);
    EXPECT_EQ(token.count("VerifyFingerPrint"), 4u);  // the start, two waits, the match
    // The first script has been used up, so the next finger result is put straight into the card's
    // state. The null PIN below must take the same path as the empty string did.
    token.card().state().finger_script = {"fail"};
    EXPECT_EQ(t.SKF_VerifyPIN(app, USER_TYPE, nullptr, &retry), SAR_PIN_INCORRECT);
    // The exact number of tries is left open: any value from 1 to 41 shows that the marker 42 was
    // replaced and that the finger is not locked.
    EXPECT_GT(retry, 0u);
    EXPECT_LT(retry, 42u);
    EXPECT_EQ(t.DisConnectDev(dev), SAR_OK);
}

}  // namespace
