// libDovr_brio loaded as a host loads it, over tokens of each kind in a fake device tree.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "skf/include/tokensuite/skf.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/tests/helpers/dovr_library.h"
#include "skf_hid/tests/helpers/sm2_verify.h"
#include "testing/oracle/ossl_oracle.h"

// Runs the library through the function pointers in library(), against simulated tokens that each
// test serves in a fake device tree. A signing test connects by token label, opens the
// application, verifies the PIN and opens the container before it exports a key or signs, and the
// result is checked outside the library by sm2_verifies or the openssl command. The endpoint
// pointers kept by the fixture let a test inject faults and read back what reached the token.
// LibraryWorker doubles as the child process of the two-process test, with HID_WORKER choosing the
// role. The last test leaves tokens aside and compares the exported symbols with a list.
extern char** environ;

namespace {

using hid_test::Bytes;
using hid_test::Library;
using hid_test::enum_dev;
using hid_test::library;
using hid_test::names_of;
using hid_test::sm2_verifies;
using sim_token::HidKind;

// `openssl enc` over the data.
Bytes openssl_enc(const std::string& folder, const std::string& cipher, const Bytes& key, const Bytes& plain) {
    const std::string in = folder + "/plain.bin", out = folder + "/cipher.bin";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before openssl reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
    std::string hex;
    for (uint8_t b : key) {
        char two[3];
        // The leading zero matters: 0x0a must become "0a", or a 16-byte key would not give the 32
        // digits that -K needs.
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    // With -nopad the input must be whole 16-byte blocks. Without it openssl would append a full
    // block, 102416 bytes for 102400, and no comparison could match. No IV is passed, so the
    // cipher has to be one without an IV, such as sm4-ecb.
    const std::string command = "openssl enc -" + cipher + " -K " + hex + " -nopad -in " + in + " -out " + out;
    // A failed command gives an empty result, which cannot equal the ciphertext of non-empty data,
    // so the caller's comparison fails.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream result(out, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
}

class LibraryTest : public hid_test::DeviceTreeFixture {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use the four
    // pointers unchecked. The labels given to the tokens are the names that tests later pass to
    // connect().
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        ASSERT_NE(library().handle, nullptr) << dlerror();
        report_ = &add_hid("hidraw0", HidKind::kReport, new_token("Brio Report"));
        chunked_ = &add_hid("hidraw1", HidKind::kChunked, new_token("Brio Chunked"));
        control_ = &add_hid("hidraw2", HidKind::kControlIo, new_token("Brio Control"));
        disk_ = &add_cdrom("sg0", new_token("Brio Disk"));
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the test goes
    // on, so a caller that depends on the handle asserts it itself.
    DEVHANDLE connect(const char* name) {
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(library().SKF_ConnectDev(const_cast<char*>(name), &dev), SAR_OK) << name;
        return dev;
    }

    // Opens the container after the user PIN.
    void open_container(DEVHANDLE dev, HAPPLICATION* app, HCONTAINER* cont) {
        Library& l = library();
        ASSERT_EQ(l.SKF_OpenApplication(dev, const_cast<char*>("DEFAULT_APP"), app), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(l.SKF_VerifyPIN(*app, USER_TYPE, const_cast<char*>("123456"), &retries), SAR_OK);
        std::vector<char> names(256, '\0');
        // Goes in as the capacity of the buffer, which is zero-filled so that the name list in it
        // ends cleanly.
        ULONG size = static_cast<ULONG>(names.size());
        ASSERT_EQ(l.SKF_EnumContainer(*app, names.data(), &size), SAR_OK);
        EXPECT_EQ(names_of(names).count("sm2_cont"), 1u);
        ASSERT_EQ(l.SKF_OpenContainer(*app, const_cast<char*>("sm2_cont"), cont), SAR_OK);
    }

    // These point at objects that add_hid and add_cdrom return by reference, and nothing in this
    // class deletes them.
    sim_token::HidEndpoint* report_ = nullptr;
    sim_token::HidEndpoint* chunked_ = nullptr;
    sim_token::HidEndpoint* control_ = nullptr;
    sim_token::ScsiEndpoint* disk_ = nullptr;
};

TEST_F(LibraryTest, EveryKindOfTokenIsListedAndSigns) {
    Library& l = library();
    const std::set<std::string> expected = {"Brio Report", "Brio Chunked", "Brio Control", "Brio Disk"};
    // Compared as sets, so the order of enumeration does not matter, but a missing or an extra
    // token stops the test before the loop.
    ASSERT_EQ(enum_dev(), expected);
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        DEVHANDLE dev = connect(name.c_str());
        ASSERT_NE(dev, nullptr);
        DEVINFO info{};
        ASSERT_EQ(l.SKF_GetDevInfo(dev, &info), SAR_OK);
        // Shows that the listed name led to the right token and not to one of the other three.
        EXPECT_EQ(std::string(info.Label), name);
        HAPPLICATION app = nullptr;
        HCONTAINER cont = nullptr;
        open_container(dev, &app, &cont);
        ECCPUBLICKEYBLOB blob{};
        ULONG blob_length = sizeof(blob);
        // TRUE selects the signing key pair, the one SKF_ECCSignData uses. The encryption key
        // would not verify the signature.
        ASSERT_EQ(l.SKF_ExportPublicKey(cont, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_length), SAR_OK);
        // SKF_ECCSignData takes a 32-byte digest, not a message, so random bytes serve and no hash
        // is computed.
        Bytes digest = oracle::random_bytes(32);
        ECCSIGNATUREBLOB sig{};
        ASSERT_EQ(l.SKF_ECCSignData(cont, digest.data(), 32, &sig), SAR_OK);
        EXPECT_TRUE(sm2_verifies(blob, digest, sig));
        l.SKF_CloseContainer(cont);
        l.SKF_CloseApplication(app);
        EXPECT_EQ(l.SKF_DisConnectDev(dev), SAR_OK);
    }
    // Signing alone would not show which path was taken. These counters prove that the traffic
    // reached the HID endpoints, for control I/O through feature polls.
    EXPECT_GT(control_->feature_polls(), 0u);
    EXPECT_FALSE(report_->frames().empty());
    EXPECT_FALSE(chunked_->frames().empty());
}

#if defined(VELKA_BRIO_PCSC_PATH) && defined(BRIO_PCSC_PKCS11_PATH)
// The PC/SC token library and the PKCS#11 library in the same process: each keeps its own core.
TEST_F(LibraryTest, WorksBesideTheOtherTokenLibraries) {
    // RTLD_LOCAL keeps this library's SKF names out of the global scope, where they could satisfy
    // another library's lookups. RTLD_NOW makes an unresolved symbol fail here and not in a later
    // call.
    void* pcsc = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pcsc, nullptr) << dlerror();
    void* pkcs11 = dlopen(BRIO_PCSC_PKCS11_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pkcs11, nullptr) << dlerror();
    EXPECT_NE(dlsym(pcsc, "SKF_EnumDev"), reinterpret_cast<void*>(library().SKF_EnumDev));
    // dlsym on a handle also searches that library's dependencies, so none of those may offer the
    // SKF name either.
    EXPECT_EQ(dlsym(pkcs11, "SKF_EnumDev"), nullptr);
    // PKCS#11 allows this one function before C_Initialize, so the library can be tried without a
    // slot or token. Its result 0 is CKR_OK.
    auto get_list = reinterpret_cast<unsigned long (*)(void**)>(dlsym(pkcs11, "C_GetFunctionList"));
    ASSERT_NE(get_list, nullptr);
    void* functions = nullptr;
    EXPECT_EQ(get_list(&functions), 0ul);
    EXPECT_NE(functions, nullptr);
    Library& l = library();
    DEVHANDLE dev = connect("Brio Report");
    HAPPLICATION app = nullptr;
    HCONTAINER cont = nullptr;
    open_container(dev, &app, &cont);
    ECCPUBLICKEYBLOB blob{};
    ULONG blob_length = sizeof(blob);
    ASSERT_EQ(l.SKF_ExportPublicKey(cont, TRUE, reinterpret_cast<BYTE*>(&blob), &blob_length), SAR_OK);
    Bytes digest = oracle::random_bytes(32);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(l.SKF_ECCSignData(cont, digest.data(), 32, &sig), SAR_OK);
    EXPECT_TRUE(sm2_verifies(blob, digest, sig));
    l.SKF_DisConnectDev(dev);
}
#endif

TEST_F(LibraryTest, Sm4OverTheSectorExchangeEqualsOpensslEnc) {
    Library& l = library();
    ASSERT_EQ(enum_dev().count("Brio Disk"), 1u);
    DEVHANDLE dev = connect("Brio Disk");
    HAPPLICATION app = nullptr;
    HCONTAINER cont = nullptr;
    open_container(dev, &app, &cont);
    const Bytes key = oracle::random_bytes(16);
    HANDLE hkey = nullptr;
    // The session key is imported in the clear, which is what lets openssl encrypt with the same
    // key.
    ASSERT_EQ(l.SKF_SetSessionKey(cont, const_cast<BYTE*>(key.data()), SGD_SM4_ECB, &hkey), SAR_OK);
    // All zero means no padding and no IV, to match the -nopad command.
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(l.SKF_EncryptInit(hkey, param), SAR_OK);
    // 102400 bytes are 6400 whole SM4 blocks, so the ciphertext is exactly as long as the
    // plaintext.
    const Bytes plain = oracle::random_bytes(100 * 1024);
    Bytes cipher(plain.size() + 64);
    // Capacity on the way in, bytes written on the way out. The 64 spare bytes are cut off by the
    // resize before the comparison.
    ULONG length = static_cast<ULONG>(cipher.size());
    ASSERT_EQ(l.SKF_Encrypt(hkey, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(plain.size()), cipher.data(),
                            &length),
              SAR_OK);
    cipher.resize(length);
    EXPECT_EQ(cipher, openssl_enc(root_, "sm4-ecb", key, plain));
    // All 102400 bytes must have gone by the sector exchange. A fallback to ordinary commands
    // would give the right ciphertext but a lower count.
    EXPECT_EQ(disk_->sector_bytes(), plain.size());
    l.SKF_CloseHandle(hkey);
    l.SKF_DisConnectDev(dev);
}

TEST_F(LibraryTest, RemovedTokenIsGoneAtTheNextListing) {
    // The first listing finds all four, so the second must look at the tree again and not repeat
    // what it found before.
    ASSERT_EQ(enum_dev().size(), 4u);
    chunked_->stop();
    tree_->remove("hidraw1");
    disk_->stop();
    tree_->remove("sg0");
    EXPECT_EQ(enum_dev(), (std::set<std::string>{"Brio Report", "Brio Control"}));
}

TEST_F(LibraryTest, FaultyRepliesFailWithinTheTimeOut) {
    Library& l = library();
    ASSERT_EQ(enum_dev().size(), 4u);
    DEVHANDLE control = connect("Brio Control");
    DEVHANDLE report = connect("Brio Report");
    DEVHANDLE chunked = connect("Brio Chunked");
    // Installed after the connects, so only the faulty exchanges run on virtual time and their
    // long waits cost no real time.
    virtual_clock();
    sim_token::HidFaults silent, beyond, endless;
    silent.silent = true;
    beyond.extra_response_length = 40;
    endless.endless_chunks = true;
    control_->set_faults(silent);
    report_->set_faults(beyond);
    chunked_->set_faults(endless);
    BYTE random[16];
    const uint64_t start = GetTickCount64();
    EXPECT_NE(l.SKF_GenRandom(control, random, sizeof(random)), SAR_OK);
    // The control transport gives up after about 20 s, so 25 s leaves some room but not enough for
    // a second full wait, which would reach 40 s.
    EXPECT_LT(GetTickCount64() - start, 25000u);
    EXPECT_NE(l.SKF_GenRandom(report, random, sizeof(random)), SAR_OK);
    EXPECT_NE(l.SKF_GenRandom(chunked, random, sizeof(random)), SAR_OK);
    for (auto* endpoint : {control_, report_, chunked_}) endpoint->set_faults(sim_token::HidFaults{});
    // A refused reply must not spoil the connection: the same handle works again once the fault is
    // cleared.
    EXPECT_EQ(l.SKF_GenRandom(report, random, sizeof(random)), SAR_OK);
    for (DEVHANDLE dev : {control, report, chunked}) l.SKF_DisConnectDev(dev);
}

// Two processes on one chunked token: the per-device mutex keeps their frames apart.
TEST_F(LibraryTest, TwoProcessesOnAChunkedTokenAreSerialised) {
    std::vector<pid_t> workers;
    for (int i = 0; i < 2; ++i) {
        std::string self = "/proc/self/exe";
        std::vector<std::string> args = {self, "--gtest_filter=LibraryWorker.ExchangesWithTheChunkedToken"};
        std::vector<char*> argv;
        // argv points into the strings of args, and envp into env_text, so both vectors must be
        // complete before their addresses are taken. Growth would move the strings.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env_text = {"HID_WORKER=1", "TOKENSUITE_ROOT=" + root_};
        // The parent's own TOKENSUITE_ROOT is left out, because with two entries it would be open
        // which one the child reads. The 16 is the length of the prefix including the equals sign.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TOKENSUITE_ROOT=", 16) != 0) env_text.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        workers.push_back(pid);
    }
    // Waiting starts only after both workers are spawned. Waiting inside the first loop would run
    // them one after the other and test nothing.
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The worker's assertions reach this process only as its exit status, which is meaningful
        // only if it was not killed by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    }
    // The 40 is kExchanges in the worker test, and the two must change together. It is a lower
    // bound, since listing and connecting may add frames.
    EXPECT_GE(chunked_->frames().size(), 2u * 40u);
    EXPECT_GE(chunked_->connections(), 2u);
    EXPECT_EQ(chunked_->overlaps(), 0u);
}

// The second-process half of the test above, started with HID_WORKER in the parent's device tree. Run
// any other way it serves itself a chunked token and checks that the token saw the exchange.
class LibraryWorker : public hid_test::DeviceTreeFixture {
protected:
    static bool started_by_parent() { return std::getenv("HID_WORKER") != nullptr; }

    // As a child it builds nothing and leaves chunked_ null. A tree of its own would lead it to
    // its own token and away from the one shared with its sibling.
    void SetUp() override {
        if (started_by_parent()) return;
        DeviceTreeFixture::SetUp();
        chunked_ = &add_hid("hidraw1", HidKind::kChunked, new_token("Brio Chunked"));
    }
    void TearDown() override {
        if (!started_by_parent()) DeviceTreeFixture::TearDown();
    }

    sim_token::HidEndpoint* chunked_ = nullptr;
};

TEST_F(LibraryWorker, ExchangesWithTheChunkedToken) {
    constexpr size_t kExchanges = 40;
    Library& l = library();
    ASSERT_NE(l.handle, nullptr) << dlerror();
    ASSERT_EQ(enum_dev().count("Brio Chunked"), 1u);
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(l.SKF_ConnectDev(const_cast<char*>("Brio Chunked"), &dev), SAR_OK);
    // 600 bytes cannot fit one 65-byte report, so a reply spans many chunks and gives the other
    // process room to cut in if the lock fails.
    BYTE random[600];
    for (size_t i = 0; i < kExchanges; ++i) ASSERT_EQ(l.SKF_GenRandom(dev, random, sizeof(random)), SAR_OK);
    l.SKF_DisConnectDev(dev);
    // In a child the counters live in the parent, which checks them after both workers end.
    if (chunked_ != nullptr) {
        EXPECT_GE(chunked_->frames().size(), kExchanges);
        EXPECT_EQ(chunked_->overlaps(), 0u);
    }
}

TEST(LibraryExports, ExactlyTheListedNames) {
    // SUITE_SOURCE_DIR must be set, as a std::string cannot be built from a null pointer.
    std::ifstream in(std::string(std::getenv("SUITE_SOURCE_DIR")) + "/skf_hid/exports/export_names.txt");
    std::set<std::string> expected;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) expected.insert(line);
    // Catches an unreadable list, which would leave the set empty, and duplicate lines, which the
    // set merges. A new export needs both its line in the list and a new number here.
    ASSERT_EQ(expected.size(), 103u);
    EXPECT_EQ(expected.count("SKF_UpdateApplication"), 1u);
    EXPECT_EQ(expected.count("SKF_GetContainerInfo"), 0u);
    // Lists the dynamic symbols the library defines, leaving out those it imports.
    FILE* pipe = popen((std::string("nm -D --defined-only '") + DOVR_BRIO_PATH + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> actual;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Absolute symbols, such as the names of version nodes, are not functions.
        if (text.find(" A ") != std::string::npos) continue;
        // A line reads address, type, name, so the text after the last space is the name:
        // "0000000000001130 T SKF_EnumDev" gives SKF_EnumDev.
        actual.insert(text.substr(text.rfind(' ') + 1));
    }
    pclose(pipe);
    EXPECT_EQ(actual, expected);
}

}  // namespace
