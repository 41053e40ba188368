// The PKCS#11 module beside SoftHSMv2 and beside raw SCardTransmit, in one run: C_FindObjects over
// the same 1,000 session objects and a 1 MiB host DES3-CBC C_Encrypt against SoftHSMv2; C_Sign
// SHA256-RSA-PKCS and a 1 MiB token AES-CBC C_Encrypt against the same APDUs sent raw; SoftHSMv2's
// C_Sign for reference. The module reaches the simulated token in the second slot of the bench's
// reader; results are checked before timing. A user's one-shot runs: pkcs11-tool -L, --list-objects
// and --sign against the module and SoftHSMv2, taking turns run by run; and C_Finalize alone after a
// sign, in a one-shot client forked for each run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Oracle.h"
#include "bench/RatioReporter.h"
#include "bench/TokenSetting.h"
#include "bench/Turns.h"
#include "testing/pcsc/PcscClient.h"

namespace bench {
namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kObjects = 1000;
const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
const char* kPkcs11Tool = "/usr/bin/pkcs11-tool";

// Runs a program with its output to /dev/null; true when it exits with 0.
bool RunQuietly(const std::vector<std::string>& args) {
    // The pointers refer into args, which outlives the spawn. posix_spawn wants an array of
    // non-const pointers that ends with a null.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be the program's path.
    // Passing environ lets the child see SOFTHSM2_CONF, which start_softhsm sets.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order of the tests matters: pid is waited for only after a successful spawn, and status
    // is read only once waitpid has filled it. A child killed by a signal counts as a failure.
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One PKCS#11 module with a logged-in read/write session on the slot whose token has the label.
struct Module {
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    std::string error;

    // Follows the order PKCS#11 asks for: function list, C_Initialize, slots, session, login. Each
    // false return goes through fail, so error then holds the reason.
    bool open(const char* path, const char* label, const char* pin) {
        // Both libraries export the same C_ names. RTLD_LOCAL keeps them out of the global scope,
        // and dlsym on this handle picks this library's entry point.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto get = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
        if (get == nullptr || get(&f) != CKR_OK) return fail(std::string("cannot load ") + path);
        f->C_Initialize(nullptr);
        CK_SLOT_ID slots[8];
        // The count goes in as the capacity and comes back as the number of slots filled. With
        // more than 8 slots holding a token the call reports a short buffer, and open fails.
        CK_ULONG count = 8;
        if (f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) return fail("no slot list");
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info;
            if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            // The label field is 32 bytes, padded with blanks and without a terminating null, so
            // the string is built with an explicit length. rfind at position 0 is a prefix test:
            // "bench" matches "bench" followed by 27 blanks. The first slot that matches is used.
            if (std::string(reinterpret_cast<char*>(info.label), 32).rfind(label, 0) != 0) continue;
            if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
                return fail("no session");
            CK_RV rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                                  std::strlen(pin));
            // Login state is shared by an application's sessions on a token, so a user who is
            // already logged in serves as well as a fresh login.
            return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ? true : fail("login failed");
        }
        return fail(std::string("no token labelled ") + label + " in " + path);
    }
    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const std::string& why) {
        error = why;
        return false;
    }
    // Takes the entries by value because C_CreateObject wants a non-const template. The result 0
    // means failure, and prepare tests handles against it.
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> entries) {
        CK_OBJECT_HANDLE h = 0;
        return f->C_CreateObject(session, entries.data(), entries.size(), &h) == CKR_OK ? h : 0;
    }
};

// Attribute templates hold pointers to their values, so these constants need addresses, and they
// are not const because the value pointer is a plain void*.
CK_BBOOL kTrue = CK_TRUE, kFalse = CK_FALSE;
CK_OBJECT_CLASS kData = CKO_DATA, kSecret = CKO_SECRET_KEY;
CK_KEY_TYPE kDes3 = CKK_DES3, kAes = CKK_AES;

// What a step needs of one library. Steps take a Side, so the same code is timed against the
// module and against SoftHSMv2.
struct Side {
    Module module;
    std::string path, label;  // for pkcs11-tool
    CK_OBJECT_HANDLE des3 = 0, aes = 0, rsa = 0;
    Bytes plain = RandomBytes(kMiB);
    // Encrypt passes the whole size as the capacity but accepts exactly 1 MiB written; the 64
    // bytes are slack.
    Bytes out = Bytes(kMiB + 64);
};

// The state shared by the benchmarks here. Setup does not throw for a failed step: it leaves a
// text in error, and the run functions skip their benchmark when that text is not empty.
struct Pkcs11Setting {
    Side ours, softhsm;
    // Commands recorded from the simulated token's log in prepare and sent again by Replay.
    std::vector<Apdu> sign_apdus, aes_apdus;
    std::unique_ptr<pcsc_harness::PcscClient> raw;
    std::string work;  // the run's folder: SoftHSMv2's token, pkcs11-tool's input and output
    std::string error;

    // Built by the first benchmark that runs, not at registration. Later calls get the same
    // object, with its error if setup failed.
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
        // The label and user PIN in this profile are repeated in the open calls, Tool, Relogin's
        // caller and FinalizeInChild, so they have to change together. The rsa2048 container is
        // what makes the 256-byte signature length expected by Sign come true.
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
        ours.path = BRIO_PCSC_PKCS11_PATH;
        ours.label = "Brio Bench";
        if (error.empty() && !ours.module.open(BRIO_PCSC_PKCS11_PATH, "Brio Bench", "123456")) error = ours.module.error;
        if (error.empty() && !start_softhsm()) error = softhsm.module.error;
        if (error.empty()) prepare();
    }

    bool start_softhsm() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir_template[] = "/tmp/p11bench_XXXXXX";
        const std::string dir = mkdtemp(dir_template);
        work = dir;
        softhsm.path = kSoftHsm;
        softhsm.label = "bench";
        std::ofstream(dir + "/softhsm2.conf") << "directories.tokendir = " << dir << "\nobjectstore.backend = file\n";
        // Has to come before softhsm2-util runs and before the library is loaded, since both find
        // their configuration through this variable. The pkcs11-tool runs inherit it too.
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        const std::string init = "softhsm2-util --init-token --free --label bench --so-pin 12345678 --pin 123456 >/dev/null";
        if (std::system(init.c_str()) != 0) return softhsm.module.fail("softhsm2-util failed");
        return softhsm.module.open(kSoftHsm, "bench", "123456");
    }

    // Needs both modules logged in. Gives the two sides equal data objects and secret keys,
    // obtains the RSA keys, records the APDUs for the raw figures and compares the DES3 results.
    void prepare() {
        // All 24 bytes form the DES3 key and the first 16 the AES key. Both sides get the same
        // bytes, without which the ciphertext comparison at the end could not hold.
        const Bytes key = RandomBytes(24);
        softhsm.plain = ours.plain;
        for (Side* side : {&ours, &softhsm}) {
            Module& m = side->module;
            // Every object has the same label, so one template in Find matches all of them, while
            // the values run from "object 0" to "object 999".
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
        // Asks for one handle at most, so found is 1 when at least one private key is there and 0
        // when there is none; the test further down relies on this.
        ours.module.f->C_FindObjectsInit(ours.module.session, &wanted, 1);
        ours.module.f->C_FindObjects(ours.module.session, &ours.rsa, 1, &found);
        ours.module.f->C_FindObjectsFinal(ours.module.session);
        CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 2048;
        CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VERIFY, &kTrue, 1}};
        // With CKA_TOKEN false the private key is a session object and goes away with the session.
        CK_ATTRIBUTE prv[] = {{CKA_SIGN, &kTrue, 1}, {CKA_TOKEN, &kFalse, 1}};
        CK_OBJECT_HANDLE pub_handle = 0;
        softhsm.module.f->C_GenerateKeyPair(softhsm.module.session, &generate, pub, 2, prv, 2, &pub_handle, &softhsm.rsa);
        // A token key of the same size for pkcs11-tool, which sees no session objects of this process.
        CK_OBJECT_HANDLE tool_pub = 0, tool_prv = 0;
        // CKA_PRIVATE hides the key until the user has logged in, which is why Tool passes --login
        // when it signs.
        CK_ATTRIBUTE tool_prv_attrs[] = {{CKA_SIGN, &kTrue, 1}, {CKA_TOKEN, &kTrue, 1}, {CKA_PRIVATE, &kTrue, 1}};
        CK_ATTRIBUTE tool_pub_attrs[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VERIFY, &kTrue, 1},
                                         {CKA_TOKEN, &kTrue, 1}};
        softhsm.module.f->C_GenerateKeyPair(softhsm.module.session, &generate, tool_pub_attrs, 3, tool_prv_attrs, 3,
                                            &tool_pub, &tool_prv);
        // These are the same 64 bytes that Sign uses. The temporary stream closes at the end of
        // the statement, so the file is complete before pkcs11-tool reads it.
        std::ofstream(work + "/tool-input", std::ios::binary).write(reinterpret_cast<const char*>(ours.plain.data()), 64);
        if (tool_prv == 0) {
            error = "SoftHSMv2's token key could not be made";
            return;
        }
        // Handles start at 0 and stay 0 when creation fails, so this catches missing keys before a
        // benchmark uses them.
        if (found != 1 || softhsm.rsa == 0 || ours.des3 == 0 || softhsm.des3 == 0) {
            error = "keys for the figures could not be made";
            return;
        }
        // One operation's APDUs of each token path, for the raw replay, after a first call has read
        // what the module keeps.
        sim_token::SimToken& token = TokenSetting::Get().reader()->token(1);
        // The APDUs of this first call are dropped by the clear_log after it. Clearing the log
        // around each operation keeps the recorded lists to what that one operation sent.
        Sign(ours);
        token.clear_log();
        if (!Sign(ours)) error = "the module's C_Sign failed";
        for (const sim_token::LogEntry& entry : token.log()) sign_apdus.push_back(entry.command);
        token.clear_log();
        if (!Encrypt(ours, CKM_AES_CBC, ours.aes)) error = "the module's AES-CBC C_Encrypt failed";
        for (const sim_token::LogEntry& entry : token.log()) aes_apdus.push_back(entry.command);
        token.clear_log();
        // Comes after the AES run because both write to the same buffer: ours.out must hold the
        // DES3 result when it is compared. Equal key, plaintext and zero IV have to give equal
        // ciphertext.
        if (!Encrypt(ours, CKM_DES3_CBC, ours.des3)) error = "the module's DES3-CBC C_Encrypt failed";
        else if (!Encrypt(softhsm, CKM_DES3_CBC, softhsm.des3)) error = "SoftHSMv2's DES3-CBC C_Encrypt failed";
        else if (!std::equal(ours.out.begin(), ours.out.begin() + kMiB, softhsm.out.begin()))
            error = "DES3-CBC results differ between the module and SoftHSMv2";
    }

    static bool Find(Side& side) {
        Module& m = side.module;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &kData, sizeof kData}, {CKA_LABEL, const_cast<char*>("bench"), 5}};
        // One place more than expected: with room for just 1,000, a search matching 1,001 objects
        // would still report 1,000 and pass.
        CK_OBJECT_HANDLE handles[kObjects + 1];
        CK_ULONG found = 0;
        bool ok = m.f->C_FindObjectsInit(m.session, wanted, 2) == CKR_OK &&
                  m.f->C_FindObjects(m.session, handles, kObjects + 1, &found) == CKR_OK;
        // Ends the search after a failure as well, since a session holds one active search and a
        // leftover would make the next C_FindObjectsInit fail.
        m.f->C_FindObjectsFinal(m.session);
        return ok && found == kObjects;
    }
    static bool Encrypt(Side& side, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
        Module& m = side.module;
        uint8_t iv[16] = {};
        // The IV is one cipher block long: 16 bytes for AES, and the first 8 of the same zero
        // array for DES3.
        CK_MECHANISM mechanism = {type, iv, type == CKM_AES_CBC ? 16ul : 8ul};
        // Goes in as the buffer's capacity and comes back as the bytes written. CBC without
        // padding keeps the length, and 1 MiB is a whole number of blocks for both ciphers, for
        // instance 65,536 of AES.
        CK_ULONG length = side.out.size();
        return m.f->C_EncryptInit(m.session, &mechanism, key) == CKR_OK &&
               m.f->C_Encrypt(m.session, side.plain.data(), kMiB, side.out.data(), &length) == CKR_OK &&
               length == kMiB;
    }
    static bool Sign(Side& side) {
        Module& m = side.module;
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        uint8_t signature[512];
        // Capacity on the way in, signature size on the way out. A 2048-bit key gives 2048 / 8 =
        // 256 bytes, so any other length counts as a failure.
        CK_ULONG length = sizeof signature;
        return m.f->C_SignInit(m.session, &mechanism, side.rsa) == CKR_OK &&
               m.f->C_Sign(m.session, side.plain.data(), 64, signature, &length) == CKR_OK && length == 256;
    }
    // The private key found (again, under its new handle after a login).
    static bool FindKey(Side& side) {
        Module& m = side.module;
        CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &priv, sizeof priv}, {CKA_KEY_TYPE, &rsa, sizeof rsa}};
        CK_ULONG found = 0;
        // Writes the handle straight into side.rsa, so the next Sign uses the new one. With a
        // limit of one handle, found is 1 even if several keys match.
        bool ok = m.f->C_FindObjectsInit(m.session, wanted, 2) == CKR_OK &&
                  m.f->C_FindObjects(m.session, &side.rsa, 1, &found) == CKR_OK;
        m.f->C_FindObjectsFinal(m.session);
        return ok && found == 1;
    }
    // A logout and a login again.
    static bool Relogin(Side& side, const char* pin) {
        Module& m = side.module;
        // Stops at the first call that fails. Finding the key again belongs to the timed step, and
        // it leaves the side logged in with a usable handle for benchmarks that sign later.
        return m.f->C_Logout(m.session) == CKR_OK &&
               m.f->C_Login(m.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                            std::strlen(pin)) == CKR_OK &&
               FindKey(side);
    }
    // One pkcs11-tool run against a side's module: "list" (-L), "objects" (--login --list-objects)
    // or "sign" (--login --sign -m SHA256-RSA-PKCS of 64 bytes).
    bool Tool(const Side& side, const std::string& what) {
        std::vector<std::string> args = {kPkcs11Tool, "--module", side.path};
        // Listing slots needs no login, so this returns before the token label and PIN are added.
        if (what == "list") {
            args.push_back("-L");
            return RunQuietly(args);
        }
        for (const char* arg : {"--token-label", side.label.c_str(), "--login", "--pin", "123456"}) args.push_back(arg);
        if (what == "objects") {
            args.push_back("--list-objects");
            return RunQuietly(args);
        }
        // Built as strings because two of the entries are temporaries joined from work; push_back
        // copies each one. Both sides use the same input and output files, which works because the
        // runs follow one another.
        for (const std::string& arg : {std::string("--sign"), std::string("-m"), std::string("SHA256-RSA-PKCS"),
                                       std::string("-i"), work + "/tool-input", std::string("-o"), work + "/tool-output"})
            args.push_back(arg);
        return RunQuietly(args);
    }
    // A one-shot client in a child of this process (which the module makes its own after the fork):
    // initialise, log in, sign, close the session, then C_Finalize, timed; its seconds, or -1.
    static double FinalizeInChild() {
        // The child has its own copy of memory after the fork, so its one double comes back
        // through this pipe.
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_ends[0]);
            double seconds = -1;
            // A fresh Side gives the child its own session instead of the parent's. Its random
            // plaintext is made here, well before the clock starts.
            Side child;
            Module& m = child.module;
            if (m.open(BRIO_PCSC_PKCS11_PATH, "Brio Bench", "123456") && FindKey(child) && Sign(child) &&
                m.f->C_CloseSession(m.session) == CKR_OK) {
                const auto start = std::chrono::steady_clock::now();
                if (m.f->C_Finalize(nullptr) == CKR_OK)
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            // _exit skips the exit handlers and static destructors copied from the parent, which
            // would otherwise tear down in the child a setting the parent still uses. When a step
            // before the timing failed, the value sent is still -1.
            _exit(write(pipe_ends[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
        }
        // The parent must give up its write end before reading; otherwise a child that died
        // without writing would leave read waiting instead of at end of file.
        close(pipe_ends[1]);
        double seconds = -1;
        // End of file, a short read and an error all end as -1. The error's own -1 turns into a
        // huge unsigned number in the comparison, so it differs from the expected size as well.
        if (pid < 0 || read(pipe_ends[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
        close(pipe_ends[0]);
        int status = 0;
        // Collects the child so that finished processes do not pile up over the iterations.
        if (pid > 0) waitpid(pid, &status, 0);
        return seconds;
    }
    // Sends the recorded commands in their order over the raw connection, with no module in
    // between.
    bool Replay(const std::vector<Apdu>& apdus) {
        for (const Apdu& apdu : apdus) {
            std::vector<uint8_t> reply = raw->transmit(apdu);
            // The status word is the last two bytes, and just its first byte is tested: 90 00
            // passes, 6A 82 stops the replay. The size test comes first because the index would
            // wrap round on a shorter reply.
            if (reply.size() < 2 || reply[reply.size() - 2] != 0x90) return false;
        }
        return true;
    }
};

// The loop for the in-process figures. The first Get does the whole setup, and it stands before
// the loop so that its time is not counted.
void Run(benchmark::State& state, bool (*step)(Pkcs11Setting&)) {
    Pkcs11Setting& setting = Pkcs11Setting::Get();
    if (!setting.error.empty()) {
        state.SkipWithError(setting.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!step(setting)) {
            // SkipWithError does not leave the loop by itself, so the return is needed.
            state.SkipWithError("a call failed");
            return;
        }
}

// pkcs11-tool against the module and against SoftHSMv2 in turn, run by run (AB BA ...): each side's
// seconds per run as the counters "project" and "peer".
void RunTool(benchmark::State& state, const std::string& what) {
    Pkcs11Setting& setting = Pkcs11Setting::Get();
    if (!setting.error.empty()) {
        state.SkipWithError(setting.error.c_str());
        return;
    }
    // Index 0 is the project and 1 the peer. The order has to match the two counters set at the
    // end.
    Side* sides[] = {&setting.ours, &setting.softhsm};
    double seconds[2] = {0, 0};
    Turns turns("p11-tool-" + what, 2);
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            // Two draws make up an iteration, one run for each side, which is what lets the totals
            // be divided by the iteration count.
            const size_t side = turns.Next();
            const auto start = std::chrono::steady_clock::now();
            if (!setting.Tool(*sides[side], what)) {
                state.SkipWithError(("pkcs11-tool " + what + " failed against " + sides[side]->path).c_str());
                return;
            }
            seconds[side] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    // The counters are means per run: 2 seconds summed over 4 iterations are reported as 0.5.
    const double iterations = static_cast<double>(state.iterations());
    state.counters[kProjectSide] = seconds[0] / iterations;
    state.counters[kPeerSide] = seconds[1] / iterations;
}

// C_Finalize alone, timed in a one-shot client after its sign; the rest of each iteration is left out.
void RunFinalize(benchmark::State& state) {
    Pkcs11Setting& setting = Pkcs11Setting::Get();
    if (!setting.error.empty()) {
        state.SkipWithError(setting.error.c_str());
        return;
    }
    for (auto _ : state) {
        // Each iteration forks a new client, because C_Finalize ends the library's use and can be
        // timed just once after a sign. A negative result marks a failure.
        const double seconds = Pkcs11Setting::FinalizeInChild();
        if (seconds < 0) {
            state.SkipWithError("a call around C_Finalize failed");
            return;
        }
        // The benchmark is registered with UseManualTime, so this value is the iteration's time,
        // and the fork, login and sign do not count.
        state.SetIterationTime(seconds);
    }
}

// Initialising this constant registers the benchmarks during static initialisation, before main.
// It only records names and functions; no token or library is touched until a benchmark runs.
const bool registered = [] {
    struct row {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing and
        // get the setting as their argument.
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
    // Wall-clock time is used because waiting for the token does not show in this thread's CPU
    // time.
    for (const row& r : rows) benchmark::RegisterBenchmark(r.name, Run, r.step)->UseRealTime();
    // The iteration count is fixed at 4, which makes 8 pkcs11-tool processes, four for each side.
    // The name is passed as a std::string so that the benchmark owns its copy.
    for (const char* what : {"list", "objects", "sign"})
        benchmark::RegisterBenchmark((std::string("p11-tool-") + what + "/interleaved").c_str(), RunTool,
                                     std::string(what))
            ->Iterations(4)
            ->UseRealTime();
    benchmark::RegisterBenchmark("p11-finalize-after-sign/module", RunFinalize)->Iterations(10)->UseManualTime();
    return true;
}();

}  // namespace
}  // namespace bench
