// The PKCS#11 module beside SoftHSMv2 and beside raw SCardTransmit, in one run: C_FindObjects over
// the same 1,000 session objects and a 1 MiB host DES3-CBC C_Encrypt against SoftHSMv2; C_Sign
// SHA256-RSA-PKCS and a 1 MiB token AES-CBC C_Encrypt against the same APDUs sent raw; SoftHSMv2's
// C_Sign for reference. The module reaches the simulated token in the second slot of the bench's
// reader; results are checked before timing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Oracle.h"
#include "bench/TokenSetting.h"
#include "testing/pcsc/PcscClient.h"

namespace bench {
namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kObjects = 1000;
const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// One PKCS#11 module with a logged-in read/write session on the slot whose token has the label.
struct Module {
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    std::string error;

    bool open(const char* path, const char* label, const char* pin) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto get = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
        if (get == nullptr || get(&f) != CKR_OK) return fail(std::string("cannot load ") + path);
        f->C_Initialize(nullptr);
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        if (f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) return fail("no slot list");
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info;
            if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            if (std::string(reinterpret_cast<char*>(info.label), 32).rfind(label, 0) != 0) continue;
            if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
                return fail("no session");
            CK_RV rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                                  std::strlen(pin));
            return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ? true : fail("login failed");
        }
        return fail(std::string("no token labelled ") + label + " in " + path);
    }
    bool fail(const std::string& why) {
        error = why;
        return false;
    }
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> entries) {
        CK_OBJECT_HANDLE h = 0;
        return f->C_CreateObject(session, entries.data(), entries.size(), &h) == CKR_OK ? h : 0;
    }
};

CK_BBOOL kTrue = CK_TRUE, kFalse = CK_FALSE;
CK_OBJECT_CLASS kData = CKO_DATA, kSecret = CKO_SECRET_KEY;
CK_KEY_TYPE kDes3 = CKK_DES3, kAes = CKK_AES;

struct Side {
    Module module;
    CK_OBJECT_HANDLE des3 = 0, aes = 0, rsa = 0;
    Bytes plain = RandomBytes(kMiB);
    Bytes out = Bytes(kMiB + 64);
};

struct Pkcs11Setting {
    Side ours, softhsm;
    std::vector<Apdu> sign_apdus, aes_apdus;
    std::unique_ptr<pcsc_harness::PcscClient> raw;
    std::string error;

    static Pkcs11Setting& Get() {
        static Pkcs11Setting setting;
        return setting;
    }

    Pkcs11Setting() {
        TokenSetting& tokens = TokenSetting::Get();
        if (!tokens.error().empty() || tokens.reader() == nullptr) {
            error = tokens.error();
            return;
        }
        sim_token::SimToken& token = tokens.reader()->token(1);
        token.load_profile_text("label = Brio Bench\nserial = BB01\noem_text = duvudeva\n"
                                "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\n"
                                "[container rsa]\nsign = rsa2048\n");
        if (!tokens.reader()->insert(1)) {
            error = "the module's token did not appear";
            return;
        }
        raw = std::make_unique<pcsc_harness::PcscClient>();
        if (!raw->connect(tokens.reader()->reader_name(1))) error = "raw connect to the module's token failed";
        if (error.empty() && !ours.module.open(BRIO_PCSC_PKCS11_PATH, "Brio Bench", "123456")) error = ours.module.error;
        if (error.empty() && !start_softhsm()) error = softhsm.module.error;
        if (error.empty()) prepare();
    }

    bool start_softhsm() {
        char dir_template[] = "/tmp/p11bench_XXXXXX";
        const std::string dir = mkdtemp(dir_template);
        std::ofstream(dir + "/softhsm2.conf") << "directories.tokendir = " << dir << "\nobjectstore.backend = file\n";
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        const std::string init = "softhsm2-util --init-token --free --label bench --so-pin 12345678 --pin 123456 >/dev/null";
        if (std::system(init.c_str()) != 0) return softhsm.module.fail("softhsm2-util failed");
        return softhsm.module.open(kSoftHsm, "bench", "123456");
    }

    void prepare() {
        const Bytes key = RandomBytes(24);
        softhsm.plain = ours.plain;
        for (Side* side : {&ours, &softhsm}) {
            Module& m = side->module;
            for (int i = 0; i < kObjects; ++i) {
                std::string value = "object " + std::to_string(i);
                m.create({{CKA_CLASS, &kData, sizeof kData}, {CKA_TOKEN, &kFalse, 1},
                          {CKA_LABEL, const_cast<char*>("bench"), 5},
                          {CKA_VALUE, value.data(), value.size()}});
            }
            side->des3 = m.create({{CKA_CLASS, &kSecret, sizeof kSecret}, {CKA_KEY_TYPE, &kDes3, sizeof kDes3},
                                   {CKA_TOKEN, &kFalse, 1}, {CKA_ENCRYPT, &kTrue, 1},
                                   {CKA_VALUE, const_cast<uint8_t*>(key.data()), 24}});
            side->aes = m.create({{CKA_CLASS, &kSecret, sizeof kSecret}, {CKA_KEY_TYPE, &kAes, sizeof kAes},
                                  {CKA_TOKEN, &kFalse, 1}, {CKA_ENCRYPT, &kTrue, 1},
                                  {CKA_VALUE, const_cast<uint8_t*>(key.data()), 16}});
        }
        // The module's RSA key is the profile's; SoftHSMv2 makes one.
        CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted = {CKA_CLASS, &priv, sizeof priv};
        CK_ULONG found = 0;
        ours.module.f->C_FindObjectsInit(ours.module.session, &wanted, 1);
        ours.module.f->C_FindObjects(ours.module.session, &ours.rsa, 1, &found);
        ours.module.f->C_FindObjectsFinal(ours.module.session);
        CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 2048;
        CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VERIFY, &kTrue, 1}};
        CK_ATTRIBUTE prv[] = {{CKA_SIGN, &kTrue, 1}, {CKA_TOKEN, &kFalse, 1}};
        CK_OBJECT_HANDLE pub_handle = 0;
        softhsm.module.f->C_GenerateKeyPair(softhsm.module.session, &generate, pub, 2, prv, 2, &pub_handle, &softhsm.rsa);
        if (found != 1 || softhsm.rsa == 0 || ours.des3 == 0 || softhsm.des3 == 0) {
            error = "keys for the figures could not be made";
            return;
        }
        // One operation's APDUs of each token path, for the raw replay, after a first call has read
        // what the module keeps.
        sim_token::SimToken& token = TokenSetting::Get().reader()->token(1);
        Sign(ours);
        token.clear_log();
        if (!Sign(ours)) error = "the module's C_Sign failed";
        for (const sim_token::LogEntry& entry : token.log()) sign_apdus.push_back(entry.command);
        token.clear_log();
        if (!Encrypt(ours, CKM_AES_CBC, ours.aes)) error = "the module's AES-CBC C_Encrypt failed";
        for (const sim_token::LogEntry& entry : token.log()) aes_apdus.push_back(entry.command);
        token.clear_log();
        if (!Encrypt(ours, CKM_DES3_CBC, ours.des3)) error = "the module's DES3-CBC C_Encrypt failed";
        else if (!Encrypt(softhsm, CKM_DES3_CBC, softhsm.des3)) error = "SoftHSMv2's DES3-CBC C_Encrypt failed";
        else if (!std::equal(ours.out.begin(), ours.out.begin() + kMiB, softhsm.out.begin()))
            error = "DES3-CBC results differ between the module and SoftHSMv2";
    }

    static bool Find(Side& side) {
        Module& m = side.module;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &kData, sizeof kData}, {CKA_LABEL, const_cast<char*>("bench"), 5}};
        CK_OBJECT_HANDLE handles[kObjects + 1];
        CK_ULONG found = 0;
        bool ok = m.f->C_FindObjectsInit(m.session, wanted, 2) == CKR_OK &&
                  m.f->C_FindObjects(m.session, handles, kObjects + 1, &found) == CKR_OK;
        m.f->C_FindObjectsFinal(m.session);
        return ok && found == kObjects;
    }
    static bool Encrypt(Side& side, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
        Module& m = side.module;
        uint8_t iv[16] = {};
        CK_MECHANISM mechanism = {type, iv, type == CKM_AES_CBC ? 16ul : 8ul};
        CK_ULONG length = side.out.size();
        return m.f->C_EncryptInit(m.session, &mechanism, key) == CKR_OK &&
               m.f->C_Encrypt(m.session, side.plain.data(), kMiB, side.out.data(), &length) == CKR_OK &&
               length == kMiB;
    }
    static bool Sign(Side& side) {
        Module& m = side.module;
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        uint8_t signature[512];
        CK_ULONG length = sizeof signature;
        return m.f->C_SignInit(m.session, &mechanism, side.rsa) == CKR_OK &&
               m.f->C_Sign(m.session, side.plain.data(), 64, signature, &length) == CKR_OK && length == 256;
    }
    // A logout and a login again; the private key is found again under its new handle.
    static bool Relogin(Side& side, const char* pin) {
        Module& m = side.module;
        CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &priv, sizeof priv}, {CKA_KEY_TYPE, &rsa, sizeof rsa}};
        CK_ULONG found = 0;
        bool ok = m.f->C_Logout(m.session) == CKR_OK &&
                  m.f->C_Login(m.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                               std::strlen(pin)) == CKR_OK &&
                  m.f->C_FindObjectsInit(m.session, wanted, 2) == CKR_OK &&
                  m.f->C_FindObjects(m.session, &side.rsa, 1, &found) == CKR_OK;
        m.f->C_FindObjectsFinal(m.session);
        return ok && found == 1;
    }
    bool Replay(const std::vector<Apdu>& apdus) {
        for (const Apdu& apdu : apdus) {
            std::vector<uint8_t> reply = raw->transmit(apdu);
            if (reply.size() < 2 || reply[reply.size() - 2] != 0x90) return false;
        }
        return true;
    }
};

void Run(benchmark::State& state, bool (*step)(Pkcs11Setting&)) {
    Pkcs11Setting& setting = Pkcs11Setting::Get();
    if (!setting.error.empty()) {
        state.SkipWithError(setting.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!step(setting)) {
            state.SkipWithError("a call failed");
            return;
        }
}

const bool registered = [] {
    struct row {
        const char* name;
        bool (*step)(Pkcs11Setting&);
    };
    static const row rows[] = {
        {"p11-find-1000/module", [](Pkcs11Setting& s) { return Pkcs11Setting::Find(s.ours); }},
        {"p11-find-1000/softhsm", [](Pkcs11Setting& s) { return Pkcs11Setting::Find(s.softhsm); }},
        {"p11-des3-cbc-1mib/module", [](Pkcs11Setting& s) { return Pkcs11Setting::Encrypt(s.ours, CKM_DES3_CBC, s.ours.des3); }},
        {"p11-des3-cbc-1mib/softhsm",
         [](Pkcs11Setting& s) { return Pkcs11Setting::Encrypt(s.softhsm, CKM_DES3_CBC, s.softhsm.des3); }},
        {"p11-sign-sha256-rsa/module", [](Pkcs11Setting& s) { return Pkcs11Setting::Sign(s.ours); }},
        {"p11-sign-sha256-rsa/raw", [](Pkcs11Setting& s) { return s.Replay(s.sign_apdus); }},
        {"p11-sign-sha256-rsa/softhsm", [](Pkcs11Setting& s) { return Pkcs11Setting::Sign(s.softhsm); }},
        {"p11-logout-login/module", [](Pkcs11Setting& s) { return Pkcs11Setting::Relogin(s.ours, "123456"); }},
        {"p11-aes-cbc-1mib/module", [](Pkcs11Setting& s) { return Pkcs11Setting::Encrypt(s.ours, CKM_AES_CBC, s.ours.aes); }},
        {"p11-aes-cbc-1mib/raw", [](Pkcs11Setting& s) { return s.Replay(s.aes_apdus); }},
    };
    for (const row& r : rows) benchmark::RegisterBenchmark(r.name, Run, r.step)->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace bench
