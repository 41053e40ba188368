// Argument checks of the exports, and the length rule of every export that hands out a buffer.
#include <functional>
#include <vector>

#include "skf/exports/crypto_api.h"
#include "skf/tests/exports1/exports_fixture.h"

namespace skf_test {
namespace {

// Lets literals and c_str() results be passed to exports that take writable strings; the tests
// never write through the pointer.
char* s(const char* text) { return const_cast<char*>(text); }

// One refused call and the code it must answer. The handles are parameters of call, so the table
// can be written before the application and container are opened.
struct ArgumentCase {
    // Added to each failed expectation, since all cases share the same source lines and could not
    // be told apart otherwise.
    const char* what;
    std::function<ULONG(HAPPLICATION app, HCONTAINER cont)> call;
    ULONG expected;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ArgumentsTest : public ExportsFixture {};

// Every refused call answers its code before any command reaches the token.
TEST_F(ArgumentsTest, RefusedBeforeAnyCommand) {
    // Lengths the exports must refuse: 40 characters for a container name, 32 for a file name. The
    // lambdas capture these strings by reference, so they have to outlive the loop below.
    const std::string name40(40, 'c'), name32(32, 'f');
    // u, b, buf and the two handles are scratch arguments shared by the cases. Their contents are
    // not checked, only the returned code and the command count.
    ULONG u = 0;
    BYTE b = 0;
    // Larger than the data length in each read and write case, so those refusals are not caused by
    // a small array. The cases for short output state a capacity of 9 for 10 wanted bytes instead.
    BYTE buf[64] = {};
    HAPPLICATION happ = nullptr;
    HCONTAINER hcont = nullptr;
    // The code for a bad handle depends on the export: an unknown handle gives
    // SAR_INVALIDHANDLEERR from SKF_VerifyPIN, SAR_INVALIDPARAMERR from SKF_FormatDev and SAR_FAIL
    // from VLF_DevAuth. The 16-bit cases pass the limit in two ways: offset 65552 is 0x10010 and
    // would shrink to 16 if cut to 16 bits, while 0xFFF0 + 32 and 0xFFFF + 2 start below the limit
    // and end at 0x10010 and 0x10001.
    const std::vector<ArgumentCase> cases = {
        {"create app: rights 0x02", [&](auto, auto) { return SKF_CreateApplication(dev, s("X"), s("a"), 3, s("u"), 3, 0x02, &happ); }, SAR_INVALIDPARAMERR},
        {"create app: rights 0x100", [&](auto, auto) { return SKF_CreateApplication(dev, s("X"), s("a"), 3, s("u"), 3, 0x100, &happ); }, SAR_INVALIDPARAMERR},
        {"create app: application handle as device", [&](auto app, auto) { return SKF_CreateApplication(app, s("X"), s("a"), 3, s("u"), 3, 0xFF, &happ); }, SAR_INVALIDPARAMERR},
        {"enum apps: no size", [&](auto, auto) { return SKF_EnumApplication(dev, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
        {"open app: empty name", [&](auto, auto) { return SKF_OpenApplication(dev, s(""), &happ); }, SAR_INVALIDPARAMERR},
        {"close app: container handle", [&](auto, auto cont) { return SKF_CloseApplication(cont); }, SAR_INVALIDHANDLEERR},
        {"delete app: not authenticated", [&](auto, auto) { return SKF_DeleteApplication(dev, s("APP1")); }, SAR_INVALIDHANDLEERR},
        {"create app ex: not authenticated", [&](auto, auto) { return VLF_CreateApplicationEx(dev, s("X"), s("a"), 3, s("u"), 3, 0xFF, 1, 2, 3, 4, &happ); }, SAR_INVALIDPARAMERR},
        {"verify PIN: type 2", [&](auto app, auto) { return SKF_VerifyPIN(app, 2, s("123456"), &u); }, SAR_INVALIDPARAMERR},
        {"verify PIN: unknown application", [&](auto, auto) { return SKF_VerifyPIN(unknown_handle(), 1, s("123456"), &u); }, SAR_INVALIDHANDLEERR},
        {"change PIN: type 2", [&](auto app, auto) { return SKF_ChangePIN(app, 2, s("1"), s("2"), &u); }, SAR_INVALIDPARAMERR},
        {"PIN info: type 5", [&](auto app, auto) { return SKF_GetPINInfo(app, 5, &u, &u, nullptr); }, SAR_INVALIDPARAMERR},
        {"remote unblock request: 32 bytes", [&](auto app, auto) { return SKF_GenRemoteUnblockRequest(app, buf, 32); }, SAR_INVALIDPARAMERR},
        {"remote unblock request: no buffer", [&](auto app, auto) { return SKF_GenRemoteUnblockRequest(app, nullptr, 8); }, SAR_INVALIDPARAMERR},
        {"device auth: no data", [&](auto, auto) { return SKF_DevAuth(dev, nullptr, 16); }, SAR_INVALIDPARAMERR},
        {"device auth: application handle", [&](auto app, auto) { return SKF_DevAuth(app, buf, 16); }, SAR_INVALIDPARAMERR},
        {"change device key: not authenticated", [&](auto, auto) { return SKF_ChangeDevAuthKey(dev, buf, 16); }, SAR_INVALIDPARAMERR},
        {"create container: 40 characters", [&](auto app, auto) { return SKF_CreateContainer(app, s(name40.c_str()), &hcont); }, SAR_INVALIDPARAMERR},
        {"create container: device handle", [&](auto, auto) { return SKF_CreateContainer(dev, s("c"), &hcont); }, SAR_INVALIDHANDLEERR},
        {"container type: null handle", [&](auto, auto) { return SKF_GetContainerType(nullptr, &u); }, SAR_INVALIDHANDLEERR},
        {"container type: application handle", [&](auto app, auto) { return SKF_GetContainerType(app, &u); }, SAR_INVALIDHANDLEERR},
        {"export certificate: no length", [&](auto, auto cont) { return SKF_ExportCertificate(cont, TRUE, buf, nullptr); }, SAR_INVALIDPARAMERR},
        {"container info: no outputs", [&](auto, auto cont) { return SKF_GetContainerInfo(cont, nullptr, &u, &u, &b, &b); }, SAR_INVALIDPARAMERR},
        {"create file: 32 characters", [&](auto app, auto) { return SKF_CreateFile(app, s(name32.c_str()), 16, 0xFF, 0xFF); }, SAR_NAMELENERR},
        {"create file: size 0x10000", [&](auto app, auto) { return SKF_CreateFile(app, s("f"), 0x10000, 0xFF, 0xFF); }, SAR_INDATALENERR},
        {"create file: read rights 0x02", [&](auto app, auto) { return SKF_CreateFile(app, s("f"), 16, 0x02, 0xFF); }, SAR_INVALIDPARAMERR},
        {"create file: write rights 0x12", [&](auto app, auto) { return SKF_CreateFile(app, s("f"), 16, 0xFF, 0x12); }, SAR_INVALIDPARAMERR},
        {"file info: 32 characters", [&](auto app, auto) { return SKF_GetFileInfo(app, s(name32.c_str()), nullptr); }, SAR_INVALIDPARAMERR},
        {"set file info: 32 characters", [&](auto app, auto) { return SKF_SetFileInfo(app, s(name32.c_str()), buf); }, SAR_INVALIDPARAMERR},
        {"read file: output shorter than wanted", [&](auto app, auto) { ULONG n = 9; return SKF_ReadFile(app, s("notes"), 0, 10, buf, &n); }, SAR_BUFFER_TOO_SMALL},
        {"read file: unknown application", [&](auto, auto) { ULONG n = 10; return SKF_ReadFile(unknown_handle(), s("notes"), 0, 10, buf, &n); }, SAR_INVALIDHANDLEERR},
        {"encrypted read: container handle as key", [&](auto, auto cont) { ULONG n = 10; return SKF_EncryptReadFile(cont, s("notes"), 0, 10, buf, &n); }, SAR_INVALIDHANDLEERR},
        {"encrypted write: unknown key", [&](auto, auto) { return SKF_EncryptWriteFile(unknown_handle(), s("notes"), 0, buf, 10); }, SAR_INVALIDHANDLEERR},
        {"finger info: unknown application", [&](auto, auto) { ULONG n = 8; return SKF_GetFingerInfo(unknown_handle(), 1, &u, &u, &u, &u, buf, &n); }, SAR_INVALIDHANDLEERR},
        {"clean fingers: application handle", [&](auto app, auto) { return SKF_CleanAllFingers(app); }, SAR_INVALIDPARAMERR},
        {"vendor device auth: unknown device", [&](auto, auto) { return VLF_DevAuth(unknown_handle(), buf, 16); }, SAR_FAIL},
        {"vendor device auth: key of 17 bytes", [&](auto, auto) { return VLF_DevAuth(dev, buf, 17); }, SAR_INVALIDPARAMERR},
        {"inquiry string over PC/SC", [&](auto, auto) { return VLF_SetInquiryString(dev, s("vendor"), s("product")); }, SAR_FAIL},
        {"HID text over PC/SC", [&](auto, auto) { return VLF_SetHIDBubble(dev, buf, 4); }, SAR_FAIL},
        {"application attribute: unknown application", [&](auto, auto) { return VLF_SetApplicationExtAtttr(unknown_handle(), 0x80002001); }, SAR_FAIL},
        {"OEM read: capacity below length", [&](auto, auto) { ULONG n = 9; return VLF_ReadOemInfo(dev, 0, 10, buf, &n); }, SAR_BUFFER_TOO_SMALL},
        {"format all: key of 17 bytes", [&](auto, auto) { DEVINFO d{}; ULONG c = 7; return VLF_FormatAllDev(&d, buf, 17, s("x"), &b, &b, &c); }, SAR_INVALIDPARAMERR},
        {"format: unknown device", [&](auto, auto) { return SKF_FormatDev(unknown_handle()); }, SAR_INVALIDPARAMERR},
        {"add connected: empty reader name", [&](auto, auto) { DEVHANDLE d = nullptr; return VLF_AddConnectedDev(s(""), 0, &d); }, SAR_INVALIDPARAMERR},
        {"read file: offset past 16 bits", [&](auto app, auto) { ULONG n = 16; return SKF_ReadFile(app, s("notes"), 65552, 16, buf, &n); }, SAR_INDATALENERR},
        {"read file: end past 16 bits", [&](auto app, auto) { ULONG n = 32; return SKF_ReadFile(app, s("notes"), 0xFFF0, 32, buf, &n); }, SAR_INDATALENERR},
        {"write file: offset past 16 bits", [&](auto app, auto) { return SKF_WriteFile(app, s("notes"), 65552, buf, 16); }, SAR_INDATALENERR},
        {"write file: end past 16 bits", [&](auto app, auto) { return SKF_WriteFile(app, s("notes"), 0xFFFF, buf, 2); }, SAR_INDATALENERR},
        {"digest init SHA-1: no handle pointer", [&](auto, auto) { return SKF_DigestInit(dev, SGD_SHA1, nullptr, nullptr, 0, nullptr); }, SAR_INVALIDPARAMERR},
        {"digest init: unknown algorithm", [&](auto, auto) { HANDLE h = nullptr; return SKF_DigestInit(dev, 99, nullptr, nullptr, 0, &h); }, SAR_INVALIDPARAMERR},
        {"set symmetric key: no handle pointer", [&](auto, auto) { return SKF_SetSymmKey(dev, buf, SGD_SM4_ECB, nullptr); }, SAR_INVALIDPARAMERR},
        {"key from file: no handle pointer", [&](auto app, auto) { return SKF_SetSessionKeyFromFile(app, s("notes"), 0, 0, SGD_SM4_ECB, nullptr); }, SAR_INVALIDPARAMERR},
    };
    // Opened before the loop, so commands sent while opening are cleared from the log before the
    // first case is counted.
    HAPPLICATION app = open_app();
    // The one container handle serves both as a valid argument and as a handle of the wrong kind,
    // for example where an application or a key is expected.
    HCONTAINER cont = open_cont(app, "sm2_cont");
    for (const ArgumentCase& c : cases) {
        // Cleared for each case, so that a command counted below belongs to this call alone.
        token.clear_log();
        // EXPECT and not ASSERT, so one wrong answer does not hide the cases after it.
        EXPECT_EQ(c.call(app, cont), c.expected) << c.what;
        // The right code is not enough: zero commands shows that the host refused the call itself
        // and did not pass on an answer from the token.
        EXPECT_EQ(token.command_count(), 0u) << c.what;
    }
}

// Brings exports with different parameters to one shape, a buffer and an in/out length, so that
// the same steps can run on all of them. Handles and flags are captured by the lambdas, and the
// name lists cast the buffer to char*.
struct LengthCase {
    const char* what;
    // Calls the export with the buffer and in/out length.
    std::function<ULONG(BYTE* buffer, ULONG* length)> call;
};

// Null buffer: the needed length and 0; one byte short: SAR_BUFFER_TOO_SMALL with the needed
// length and nothing copied; exact: the data.
TEST_F(ArgumentsTest, LengthRule) {
    HAPPLICATION app = open_app();
    // Two containers are opened because the public key export is tried on an SM2 and on an RSA
    // key, whose blobs are different structures.
    HCONTAINER sm2 = open_cont(app, "sm2_cont");
    HCONTAINER rsa = open_cont(app, "rsa_cont");
    // The lambdas capture app, sm2 and rsa by reference, so the handles must be opened before the
    // first call and stay in scope for the loop.
    const std::vector<LengthCase> cases = {
        {"application list", [&](BYTE* b, ULONG* n) { return SKF_EnumApplication(dev, reinterpret_cast<char*>(b), n); }},
        {"container list", [&](BYTE* b, ULONG* n) { return SKF_EnumContainer(app, reinterpret_cast<char*>(b), n); }},
        {"file list", [&](BYTE* b, ULONG* n) { return SKF_EnumFiles(app, reinterpret_cast<char*>(b), n); }},
        {"signature certificate", [&](BYTE* b, ULONG* n) { return SKF_ExportCertificate(sm2, TRUE, b, n); }},
        {"exchange certificate", [&](BYTE* b, ULONG* n) { return SKF_ExportCertificate(sm2, FALSE, b, n); }},
        {"SM2 public key", [&](BYTE* b, ULONG* n) { return SKF_ExportPublicKey(sm2, TRUE, b, n); }},
        {"RSA public key", [&](BYTE* b, ULONG* n) { return SKF_ExportPublicKey(rsa, TRUE, b, n); }},
        {"hardware serial number", [&](BYTE* b, ULONG* n) { return VLF_GetRawHWSN(dev, b, n); }},
    };
    for (const LengthCase& c : cases) {
        // Starts at zero, so a positive value afterwards can only have come from the export.
        ULONG needed = 0;
        ASSERT_EQ(c.call(nullptr, &needed), SAR_OK) << c.what;
        // Fatal, because needed - 1 below would wrap to a huge capacity if needed were 0.
        ASSERT_GT(needed, 0u) << c.what;
        // Filled with 0xEE and 8 bytes longer than needed, so that writes can be seen. If needed
        // is 20, the buffer has 28 bytes, the short call states 19 and the last call 28.
        std::vector<BYTE> buffer(needed + 8, 0xEE);
        // The smallest possible shortfall; a check that is off by one would let this call through.
        ULONG length = needed - 1;
        EXPECT_EQ(c.call(buffer.data(), &length), SAR_BUFFER_TOO_SMALL) << c.what;
        EXPECT_EQ(length, needed) << c.what;
        // The first byte still holds the fill value, so the refused call did not begin to copy the
        // part that would have fitted.
        EXPECT_EQ(buffer[0], 0xEE) << c.what;
        // States the full capacity, needed + 8, so the export has to reduce the length to what it
        // really wrote. It also has to be set again because the refused call changed it.
        length = static_cast<ULONG>(buffer.size());
        EXPECT_EQ(c.call(buffer.data(), &length), SAR_OK) << c.what;
        EXPECT_EQ(length, needed) << c.what;
        // The byte just behind the data keeps its fill value, which shows that the export stopped
        // at the reported length although the capacity allowed more.
        EXPECT_EQ(buffer[needed], 0xEE) << c.what;
    }
}

}  // namespace
}  // namespace skf_test
