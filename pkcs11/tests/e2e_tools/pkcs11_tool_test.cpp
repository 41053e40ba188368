// The library through pcscd, vpcd and simulated tokens, driven by pkcs11-tool as a user drives it
// and by this process as a host: slots, token information, login, PIN change, token
// initialisation, pulled tokens, a pcscd restart, the SKF library in the same process, and data
// objects in token files as the SKF library reads them.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "pkcs11/tests/support/pkcs11_host.h"
#include "pkcs11/tests/support/pkcs11_tool_runner.h"
#include "skf/frame/skf_types.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using p11test::Pkcs11Host;
using p11test::ToolResult;
using p11test::has;
using p11test::pkcs11_tool;

// Builds the profile text of one simulated token. With with_application false the token carries no
// BrioRSA application, which is how the tests get a blank one. The PIN 123456 and the three user
// retries given here are what the login tests below count on.
std::string profile_text(const std::string& oem, bool with_application, const std::string& label = "Brio Test") {
    std::string text = "label = " + label + "\nserial = BT000042\noem_text = " + oem + "\n";
    if (with_application) text += "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\nuser_retries = 3\n";
    return text;
}

// The library is loaded on the first call and then stays loaded for all tests of the process. Its
// state therefore outlives a test, which is why TearDown has to finalise whatever a test
// initialised.
Pkcs11Host& host() {
    static Pkcs11Host h;
    if (h.module == nullptr) h.load();
    return h;
}

class Pkcs11Tool : public ::testing::Test {
protected:
    // mkdtemp writes the final name into its argument, so the template is a writable array and not
    // a literal. The variable is set before the first test, so tool processes started later
    // inherit the directory, and the data object test also keeps its input and output files there.
    static void SetUpTestSuite() {
        static char root_template[] = "/tmp/pkcs11_e2e_XXXXXX";
        if (const char* root = mkdtemp(root_template)) setenv("TOKENSUITE_ROOT", root, 1);
    }

    // Gives both tokens their profile before the readers start, but inserts neither: each test
    // plugs in what it needs. If the start throws, the fatal assertion keeps the test body from
    // running, while TearDown still runs.
    void SetUp() override {
        // pcscd's socket is machine-wide: the start takes the machine's pcscd lock and then waits
        // (bounded) for a pcscd another test left behind.
        reader.token(0).load_profile_text(profile_text("duvudeva", true));
        // Token 1 is the blank one: no application, and a label of its own.
        reader.token(1).load_profile_text(profile_text("duvudeva", false, "Blank"));
        ASSERT_NO_THROW(reader.start()) << reader.pcscd().log_text();
    }
    // Tests that only run pkcs11-tool leave the flag false, so host() is not called here and the
    // library is not loaded just to be finalised.
    void TearDown() override {
        if (initialised) host().f->C_Finalize(nullptr);
    }
    // The flag is set only after CKR_OK, so TearDown does not finalise a library whose start
    // failed.
    void initialise() {
        ASSERT_EQ(host().f->C_Initialize(nullptr), CKR_OK);
        initialised = true;
    }

    pcsc_harness::SimTokenReader reader;
    bool initialised = false;
};

TEST_F(Pkcs11Tool, WithoutTokenFourVirtualSlots) {
    ToolResult r = pkcs11_tool("-L");
    EXPECT_EQ(r.status, 0) << r.output;
    // No token is inserted, yet all four slots must be listed; the check after the loop makes sure
    // none of them shows a token.
    for (const char* slot : {"Virtual Slot 0", "Virtual Slot 1", "Virtual Slot 2", "Virtual Slot 3"})
        EXPECT_TRUE(has(r, slot)) << r.output;
    EXPECT_FALSE(has(r, "token label")) << r.output;
}

TEST_F(Pkcs11Tool, TokenInformationAndHiddenOemWord) {
    // Replaces the blank profile before the token goes in. This token has a complete application
    // and differs from token 0 in its OEM word and label, so it is the word that must keep it out
    // of the listing.
    reader.token(1).load_profile_text(profile_text("otherword", true, "Foreign"));
    ASSERT_TRUE(reader.insert(0));
    ASSERT_TRUE(reader.insert(1));
    ToolResult r = pkcs11_tool("-T");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "token label        : Brio Test")) << r.output;
    EXPECT_TRUE(has(r, "serial num         : BT000042")) << r.output;
    EXPECT_TRUE(has(r, "token initialized")) << r.output;
    EXPECT_TRUE(has(r, "user PIN to be changed")) << r.output;
    EXPECT_FALSE(has(r, "Foreign")) << r.output;
    // -T lists only slots that hold a token, so the hidden token must not occupy a second slot
    // either, not even without a label.
    EXPECT_FALSE(has(r, "Slot 1")) << r.output;
}

// Each tool call is a process of its own, so the retry count must survive on the token and not in
// library memory. The profile allows three tries: two wrong PINs report CKR_PIN_INCORRECT, and the
// third uses up the last try and already reports CKR_PIN_LOCKED.
TEST_F(Pkcs11Tool, LoginCountsDownToLockedAndPinChange) {
    ASSERT_TRUE(reader.insert(0));
    EXPECT_EQ(pkcs11_tool("--login --pin 123456 --change-pin --new-pin 654321").status, 0);
    // Shows that the new PIN works before the wrong tries start; the random bytes merely give the
    // tool something to do after the login.
    ToolResult ok = pkcs11_tool("--login --pin 654321 --generate-random 8");
    EXPECT_EQ(ok.status, 0) << ok.output;
    ToolResult first = pkcs11_tool("--login --pin 111111 --generate-random 8");
    EXPECT_TRUE(has(first, "CKR_PIN_INCORRECT")) << first.output;
    ToolResult second = pkcs11_tool("--login --pin 111111 --generate-random 8");
    EXPECT_TRUE(has(second, "CKR_PIN_INCORRECT")) << second.output;
    ToolResult third = pkcs11_tool("--login --pin 111111 --generate-random 8");
    EXPECT_TRUE(has(third, "CKR_PIN_LOCKED")) << third.output;
    // This is the right PIN: once locked, the token must refuse it as well.
    ToolResult locked = pkcs11_tool("--login --pin 654321 --generate-random 8");
    EXPECT_TRUE(has(locked, "CKR_PIN_LOCKED")) << locked.output;
    ToolResult info = pkcs11_tool("-T");
    EXPECT_TRUE(has(info, "user PIN locked")) << info.output;
}

// Follows one token from blank to usable, and the order matters: the first initialisation sets the
// SO PIN that the later steps are checked against.
TEST_F(Pkcs11Tool, InitTokenBlankThenFormattedThenInitPin) {
    ASSERT_TRUE(reader.insert(1));
    ToolResult blank = pkcs11_tool("-T");
    EXPECT_FALSE(has(blank, "token initialized")) << blank.output;
    // The blank token has no application and so no SO PIN to compare with; the one given here is
    // accepted and becomes the token's own.
    ToolResult made = pkcs11_tool("--init-token --label Fresh --so-pin 87654321");
    EXPECT_EQ(made.status, 0) << made.output;
    ToolResult info = pkcs11_tool("-T");
    EXPECT_TRUE(has(info, "token label        : Fresh")) << info.output;
    EXPECT_TRUE(has(info, "token initialized")) << info.output;
    EXPECT_TRUE(has(info, "user PIN to be changed")) << info.output;
    // The token is formatted now, so a different SO PIN must be refused instead of being taken as
    // a new one.
    ToolResult wrong = pkcs11_tool("--init-token --label Again --so-pin 11112222");
    EXPECT_TRUE(has(wrong, "CKR_PIN_INCORRECT")) << wrong.output;
    ToolResult again = pkcs11_tool("--init-token --label Again --so-pin 87654321");
    EXPECT_EQ(again.status, 0) << again.output;
    // The user PIN is set under an SO login, without any user PIN being presented; the next call
    // proves it by logging in with it.
    ToolResult pin = pkcs11_tool("--init-pin --login --login-type so --so-pin 87654321 --new-pin 24681357");
    EXPECT_EQ(pin.status, 0) << pin.output;
    ToolResult user = pkcs11_tool("--login --pin 24681357 --generate-random 8");
    EXPECT_EQ(user.status, 0) << user.output;
    EXPECT_TRUE(has(pkcs11_tool("-T"), "token label        : Again"));
}

// A session that has lost its token stays lost, even when the same token returns to the same slot.
// Its handle still answers with CKR_DEVICE_REMOVED until the host closes it, and only then becomes
// invalid.
TEST_F(Pkcs11Tool, PulledTokenSessionsStayRemovedUnderTheSameSlot) {
    ASSERT_TRUE(reader.insert(0));
    platform::ScopedVirtualClock clock;
    initialise();
    Pkcs11Host& h = host();
    ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
    CK_SESSION_HANDLE session = h.open(0);
    ASSERT_EQ(h.login(session, CKU_USER, "123456"), CKR_OK);
    ASSERT_TRUE(reader.remove(0));
    // Moves the library's time past its check for vanished tokens without a real wait. The same
    // step follows the reinsertion below.
    clock->Advance(4000);
    EXPECT_TRUE(h.slots(CK_TRUE).empty());
    CK_SESSION_INFO info;
    EXPECT_EQ(h.f->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
    ASSERT_TRUE(reader.insert(0));
    clock->Advance(4000);
    ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
    // The slot is 0 again, but the old session must not attach itself to the returned token.
    EXPECT_EQ(h.f->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
    EXPECT_EQ(h.f->C_Logout(session), CKR_DEVICE_REMOVED);
    // Closing is the one call that succeeds on a removed session. It gives up the handle, so a
    // second close finds nothing.
    EXPECT_EQ(h.f->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(h.f->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE fresh = h.open(0);
    EXPECT_NE(fresh, session);
    EXPECT_EQ(h.f->C_GetSessionInfo(fresh, &info), CKR_OK);
    // The public state shows that the login made before the token was pulled does not carry over
    // to the new session.
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
}

// Takes events until one comes (true, in *slot) or about ten seconds have passed.
bool next_event(Pkcs11Host& h, CK_SLOT_ID* slot) {
    // Polls without blocking, so an event that never comes fails the test instead of hanging it:
    // 100 tries, 100 ms apart.
    for (int i = 0; i < 100; ++i) {
        if (h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, slot, nullptr) == CKR_OK) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// pcscd going away takes the reader (and the token) with it, and its return brings them back: both
// are slot events, and they keep coming after the restart.
TEST_F(Pkcs11Tool, SlotsAndEventsAcrossPcscdRestarts) {
    ASSERT_TRUE(reader.insert(0));
    initialise();
    Pkcs11Host& h = host();
    ASSERT_EQ(h.slots(CK_TRUE).size(), 1u);
    // 99 is no slot of the library, so the first check for slot 0 can pass only if the event call
    // wrote it.
    CK_SLOT_ID slot = 99;
    // A token that was already in when the library started is not an event.
    EXPECT_EQ(h.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Each round takes one event for the loss and one for the return. The second round shows that
    // the library picks up a new pcscd more than once. No virtual clock is used here, because
    // pcscd really stops and starts.
    for (int round = 0; round < 2; ++round) {
        reader.stop();
        ASSERT_TRUE(next_event(h, &slot)) << "round " << round;
        EXPECT_EQ(slot, 0u);
        EXPECT_TRUE(h.slots(CK_TRUE).empty());
        ASSERT_NO_THROW(reader.start()) << reader.pcscd().log_text();
        ASSERT_TRUE(reader.insert(0));
        ASSERT_TRUE(next_event(h, &slot)) << "round " << round;
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
        // A login, and not just a listed slot, proves that the token can be used through the new
        // pcscd. The session is closed so that the next round starts without one.
        CK_SESSION_HANDLE session = h.open(0);
        EXPECT_EQ(h.login(session, CKU_USER, "123456"), CKR_OK);
        EXPECT_EQ(h.f->C_CloseSession(session), CKR_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

TEST_F(Pkcs11Tool, WorksBesideTheSkfLibraryInOneProcess) {
    ASSERT_TRUE(reader.insert(0));
    // RTLD_LOCAL keeps this library's symbols out of the global scope, so they cannot satisfy
    // lookups made by other libraries in the process.
    void* skf = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(skf, nullptr) << dlerror();
    auto enum_dev = reinterpret_cast<ULONG (*)(BOOL, LPSTR, ULONG*)>(dlsym(skf, "SKF_EnumDev"));
    auto set_strings = reinterpret_cast<ULONG (*)(const char*, const char*)>(dlsym(skf, "VLF_SetEnumDeviceString"));
    ASSERT_NE(enum_dev, nullptr);
    ASSERT_NE(set_strings, nullptr);
    // The second string is the OEM word that the test profiles carry.
    set_strings("Runmoor Velka BrioC,vid_055c&pid_e917,gmpcsc", "duvudeva");
    // Tokens of earlier tests (another pcscd) are dropped by the next liveness check.
    platform::ScopedVirtualClock clock;
    clock->Advance(4000);
    initialise();
    Pkcs11Host& h = host();
    ASSERT_EQ(h.slots(CK_TRUE).size(), 1u);
    CK_SESSION_HANDLE session = h.open(0);
    EXPECT_EQ(h.login(session, CKU_USER, "123456"), CKR_OK);
    char names[1024] = {};
    ULONG size = sizeof(names);
    // Called while the PKCS#11 session is open and logged in on the same token. The size goes in
    // as the buffer's capacity.
    EXPECT_EQ(enum_dev(TRUE, names, &size), SAR_OK);
    // The list consists of NUL-terminated names, so this string takes just the first one.
    EXPECT_EQ(std::string(names), reader.reader_name(0));
    CK_BYTE random[16];
    // The session must still work after the other library has listed the token.
    EXPECT_EQ(h.f->C_GenerateRandom(session, random, sizeof(random)), CKR_OK);
    EXPECT_EQ(h.f->C_CloseSession(session), CKR_OK);
}

// The token application's files as the SKF library sees them.
class SkfFiles {
public:
    // The strings are set before connecting, then the device and the application are opened in
    // turn. Any failure leaves app_ null, which ready() reports. No PIN is presented, so the files
    // are seen with the rights of someone not logged in.
    explicit SkfFiles(const std::string& reader_name) {
        module_ = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) return;
        bind(set_strings_, "VLF_SetEnumDeviceString");
        bind(connect_, "SKF_ConnectDev");
        bind(disconnect_, "SKF_DisConnectDev");
        bind(open_, "SKF_OpenApplication");
        bind(close_, "SKF_CloseApplication");
        bind(enum_files_, "SKF_EnumFiles");
        bind(info_, "SKF_GetFileInfo");
        bind(read_, "SKF_ReadFile");
        set_strings_("Runmoor Velka BrioC,vid_055c&pid_e917,gmpcsc", "duvudeva");
        if (connect_(reader_name.c_str(), &device_) == SAR_OK) open_(device_, "BrioRSA", &app_);
    }
    // The application goes before the device it was opened on; handles that were never opened are
    // skipped.
    ~SkfFiles() {
        if (app_) close_(app_);
        if (device_) disconnect_(device_);
    }
    bool ready() const { return app_ != nullptr; }
    // The names come one after another, each ended by a NUL, with an empty name at the end.
    // "PUBOBJ1_L" has 9 characters, so the next name starts 10 bytes on. A failed call gives an
    // empty list.
    std::vector<std::string> names() {
        char list[4096] = {};
        ULONG size = sizeof(list);
        std::vector<std::string> found;
        if (enum_files_(app_, list, &size) != SAR_OK) return found;
        for (const char* n = list; *n && n < list + size; n += std::strlen(n) + 1) found.emplace_back(n);
        return found;
    }
    bool info(const std::string& name, FILEATTRIBUTE* attribute) {
        return info_(app_, name.c_str(), attribute) == SAR_OK;
    }
    // Returns the bytes actually read, which may be fewer than asked for. A refused read gives an
    // empty vector.
    std::vector<uint8_t> read(const std::string& name, ULONG offset, ULONG length) {
        std::vector<uint8_t> data(length);
        ULONG got = length;
        if (read_(app_, name.c_str(), offset, length, data.data(), &got) != SAR_OK) return {};
        data.resize(got);
        return data;
    }
    // Reads four bytes, lowest first: 05 01 00 00 gives 5 + 256 = 261. The last byte is widened to
    // unsigned before the shift so that it cannot run into an int's sign bit. A short or failed
    // read gives 0xFFFFFFFF.
    uint32_t counter() {
        std::vector<uint8_t> c = read("CacheFile", 0, 4);
        return c.size() == 4 ? c[0] | c[1] << 8 | c[2] << 16 | uint32_t{c[3]} << 24 : 0xFFFFFFFF;
    }

private:
    // The type comes from the member passed in. dlsym checks no signature, so the member
    // declarations below must match the exports.
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(module_, name));
    }
    void* module_ = nullptr;
    ULONG (*set_strings_)(const char*, const char*) = nullptr;
    ULONG (*connect_)(const char*, DEVHANDLE*) = nullptr;
    ULONG (*disconnect_)(DEVHANDLE) = nullptr;
    ULONG (*open_)(DEVHANDLE, const char*, HAPPLICATION*) = nullptr;
    ULONG (*close_)(HAPPLICATION) = nullptr;
    ULONG (*enum_files_)(HAPPLICATION, char*, ULONG*) = nullptr;
    ULONG (*info_)(HAPPLICATION, const char*, FILEATTRIBUTE*) = nullptr;
    ULONG (*read_)(HAPPLICATION, const char*, ULONG, ULONG, BYTE*, ULONG*) = nullptr;
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

TEST_F(Pkcs11Tool, DataObjectsLiveInTokenFiles) {
    ASSERT_TRUE(reader.insert(0));
    const std::string dir = std::getenv("TOKENSUITE_ROOT");
    const std::string input = dir + "/object.bin", output = dir + "/object.out";
    // The temporary stream is closed at the end of this statement, so the 12 bytes are in the file
    // before the tool reads it.
    std::ofstream(input, std::ios::binary) << "hello object";
    ToolResult pub = pkcs11_tool("--write-object " + input + " --type data --label L");
    ASSERT_EQ(pub.status, 0) << pub.output;
    ToolResult priv = pkcs11_tool("--login --pin 123456 --write-object " + input + " --type data --label P --private");
    ASSERT_EQ(priv.status, 0) << priv.output;
    {
        // The block closes the application and the device again before the next tool process uses
        // the token.
        SkfFiles files(reader.reader_name(0));
        ASSERT_TRUE(files.ready());
        const std::vector<std::string> names = files.names();
        // File names are made of PUBOBJ or PRIOBJ, a number and the label. The number runs on
        // across both kinds, so the private object written second gets 2.
        EXPECT_NE(std::find(names.begin(), names.end(), "PUBOBJ1_L"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "PRIOBJ2_P"), names.end());
        FILEATTRIBUTE attribute{};
        ASSERT_TRUE(files.info("PUBOBJ1_L", &attribute));
        // A 52-byte header comes before the content: 52 + 12 = 64 bytes.
        EXPECT_EQ(attribute.FileSize, 52u + 12u);
        // 255 is the SKF right for anyone; the private file below has 16, the user's right.
        EXPECT_EQ(attribute.ReadRights, 255u);
        EXPECT_EQ(attribute.WriteRights, 255u);
        std::vector<uint8_t> header = files.read("PUBOBJ1_L", 0, 52);
        ASSERT_EQ(header.size(), 52u);
        // The label starts at offset 4. The explicit length 2 keeps the NUL in the expected
        // string, so the terminator is compared too.
        EXPECT_EQ(std::string(header.begin() + 4, header.begin() + 6), std::string("L\0", 2));
        EXPECT_EQ(header[44], 1);  // token
        EXPECT_EQ(header[45], 0);  // public
        // The lowest byte of the content length, 12 for "hello object".
        EXPECT_EQ(header[48], 12);
        ASSERT_TRUE(files.info("PRIOBJ2_P", &attribute));
        EXPECT_EQ(attribute.ReadRights, 16u);
        EXPECT_EQ(attribute.WriteRights, 16u);
        // Its attributes can be read without a login, but its content cannot.
        EXPECT_TRUE(files.read("PRIOBJ2_P", 0, 52).empty());  // the user's file
    }
    // Another process lists and reads them; the private one only after a login.
    ToolResult listed = pkcs11_tool("-O");
    EXPECT_TRUE(has(listed, "label:          'L'")) << listed.output;
    EXPECT_FALSE(has(listed, "label:          'P'")) << listed.output;
    ToolResult all = pkcs11_tool("--login --pin 123456 -O");
    EXPECT_TRUE(has(all, "label:          'P'")) << all.output;
    ToolResult read = pkcs11_tool("--read-object --type data --label L --output-file " + output);
    ASSERT_EQ(read.status, 0) << read.output;
    std::ifstream in(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello object");
    // The same read as for L, without a login: the private object must not be reachable.
    ToolResult hidden = pkcs11_tool("--read-object --type data --label P --output-file " + output);
    EXPECT_NE(hidden.status, 0) << hidden.output;

    // Taken right before the deletion, so that the deletion is the only change between the two
    // readings.
    uint32_t before = 0;
    {
        SkfFiles files(reader.reader_name(0));
        before = files.counter();
    }
    ToolResult deleted = pkcs11_tool("--delete-object --type data --label L");
    ASSERT_EQ(deleted.status, 0) << deleted.output;
    SkfFiles files(reader.reader_name(0));
    const std::vector<std::string> names = files.names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "PUBOBJ1_L"), names.end());
    // Deleting an object raises the counter in CacheFile by exactly one. Two failed readings
    // cannot pass for this: 0xFFFFFFFF + 1 wraps to 0, which differs from 0xFFFFFFFF.
    EXPECT_EQ(files.counter(), before + 1);
}

}  // namespace
