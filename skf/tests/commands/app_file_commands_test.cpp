// Application, file and container commands against the simulated token.
#include "skf/apdu/sc_app_file_builder.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/tests/commands/command_fixture.h"

namespace skf_test {
namespace {

using AppFileCommands = CommandFixture;
using skf::last_status_word;

// Zero-terminated names followed by one more zero.
std::vector<std::string> names_of(const BYTE* list, ULONG n) {
    std::vector<std::string> names;
    // An empty name ends the walk, and so does reaching n. For "APP1", "APP2" and the closing
    // zero, n is 11 and i goes 0, 5, 10, where the zero stops it.
    for (ULONG i = 0; i < n && list[i] != 0;) {
        // The string constructor reads up to the next zero without looking at n, so each name must
        // have its terminator inside the buffer.
        std::string name(reinterpret_cast<const char*>(list + i));
        i += static_cast<ULONG>(name.size()) + 1;
        names.push_back(name);
    }
    return names;
}

TEST_F(AppFileCommands, ApplicationsAreCreatedListedOpenedAndDeleted) {
    BYTE list[256];
    // The length is in/out: capacity going in, bytes received coming out. It has to be set again
    // before each listing.
    ULONG n = sizeof(list);
    ASSERT_EQ(skf::cmd_EnumApplication(device(), list, &n), 0);
    EXPECT_EQ(names_of(list, n), std::vector<std::string>{"APP1"});

    // Creation needs device authentication.
    const auto record = sc_app_file_builder::application_record("APP2", "87654321", 8, "654321", 5, 0xFF);
    // The same record is sent three times: refused before authentication, accepted after it, then
    // refused as a duplicate.
    EXPECT_EQ(skf::cmd_CreateApplication(device(), record.data(), static_cast<ULONG>(record.size())), 2);
    EXPECT_EQ(last_status_word, 0x6982u);
    // The token fills the first 8 bytes and the other 8 stay zero. The cryptogram then replaces
    // the block in place, and DevAuth sends that result.
    BYTE block[16] = {};
    ASSERT_EQ(skf::cmd_GenRandom(device(), block, 8), 0);
    skf::dev_auth_cryptogram(reinterpret_cast<const BYTE*>("1234567812345678"), block, 16);
    ASSERT_EQ(skf::cmd_DevAuth(device(), 0, block, 16), 0);
    ASSERT_EQ(skf::cmd_CreateApplication(device(), record.data(), static_cast<ULONG>(record.size())), 0);
    // The name now exists, so the token answers 6A89 instead of adding a second APP2.
    EXPECT_EQ(skf::cmd_CreateApplication(device(), record.data(), static_cast<ULONG>(record.size())), 2);
    EXPECT_EQ(last_status_word, 0x6A89u);

    n = sizeof(list);
    ASSERT_EQ(skf::cmd_EnumApplication(device(), list, &n), 0);
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"APP1", "APP2"}));
    // Three bytes cannot hold the list. The call fails on the reply length and leaves n at the
    // capacity it was given, not at the size needed.
    n = 3;
    EXPECT_EQ(skf::cmd_EnumApplication(device(), list, &n), skf::kCmdReplyLength);
    EXPECT_EQ(n, 3u);

    const ULONG app2 = open_app("APP2");
    ULONG max = 0, left = 0, is_default = 0;
    ASSERT_EQ(skf::cmd_GetPinInfo(device(), kUserPin, app2, &max, &left, &is_default), 0);
    // The 5 is the retry count given after the user PIN "654321" in the application record.
    EXPECT_EQ(max, 5u);
    BYTE ext[8];
    // Declared const because this command takes its capacity through a pointer but does not report
    // a length through it.
    const ULONG room = sizeof(ext);
    ASSERT_EQ(skf::cmd_GetAppExtenedInfo(device(), app2, ext, &room), 0);
    EXPECT_EQ(room, 8u) << "the capacity is read, not written";
    EXPECT_EQ(std::vector<BYTE>(ext, ext + 8), std::vector<BYTE>(8, 0)) << "no attribute bytes, nobody verified";
    EXPECT_EQ(skf::cmd_CloseApplication(device(), app2), 0);

    BYTE reply[10];
    // Result 2 means the token itself refused; the reason is in last_status_word, here 6A88 for an
    // unknown name.
    EXPECT_EQ(skf::cmd_OpenApplication(device(), "NOPE", reply, sizeof(reply)), 2);
    EXPECT_EQ(last_status_word, 0x6A88u);
    ASSERT_EQ(skf::cmd_DeleteApplication(device(), "APP2"), 0);
    // Without this reset n would still hold the length of an earlier reply and act as a wrong
    // capacity.
    n = sizeof(list);
    ASSERT_EQ(skf::cmd_EnumApplication(device(), list, &n), 0);
    EXPECT_EQ(names_of(list, n), std::vector<std::string>{"APP1"});
}

TEST_F(AppFileCommands, FilesAreWrittenReadAndDescribed) {
    const ULONG app = open_app();
    // The user logs in first; the file commands below run in that session.
    ASSERT_EQ(verify(app, kUserPin, "123456"), 0);
    const auto record = sc_app_file_builder::file_record("data.bin", 3000, 0x10, 0x11);
    ASSERT_EQ(skf::cmd_CreateFile(device(), app, record.data(), static_cast<ULONG>(record.size())), 0);

    BYTE list[256];
    ULONG n = sizeof(list);
    ASSERT_EQ(skf::cmd_EnumFiles(device(), app, list, &n), 0);
    // The file from the token profile comes first and the new one is appended, so the comparison
    // depends on creation order.
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"notes", "data.bin"}));

    ULONG size = 0, read_rights = 0, write_rights = 0;
    ASSERT_EQ(skf::cmd_GetFileInfo(device(), app, "data.bin", &size, &read_rights, &write_rights), 0);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(read_rights, 0x10u) << "little-endian rights copied as sent";
    EXPECT_EQ(write_rights, 0x11u);

    const Bytes data = pattern(700, 5);
    // Bytes 100 to 799 of the 3000-byte file are written, then read back from the same offset.
    ASSERT_EQ(skf::cmd_WriteFile(device(), app, 100, "data.bin", data.data(), 700), 0);
    Bytes out(700);
    // ReadFile takes no capacity from n. The 700 bytes asked for are the limit, so a zero here
    // does no harm and n is output only.
    n = 0;
    ASSERT_EQ(skf::cmd_ReadFile(device(), app, 100, 700, "data.bin", out.data(), &n), 0);
    EXPECT_EQ(n, 700u);
    EXPECT_EQ(out, data);

    const BYTE info[4] = {1, 2, 3, 4};
    EXPECT_EQ(skf::cmd_SetFileInfo(device(), app, "data.bin", info, 4), 0);
    EXPECT_EQ(skf::cmd_DeleteFile(device(), app, "data.bin"), 0);
    // Asking for a deleted file gives 6A93, which shows that the deletion reached the token.
    EXPECT_EQ(skf::cmd_GetFileInfo(device(), app, "data.bin", &size, &read_rights, &write_rights), 2);
    EXPECT_EQ(last_status_word, 0x6A93u);
    EXPECT_EQ(skf::cmd_SetvFSCursor(device(), 0), 0);
}

TEST_F(AppFileCommands, FieldLayoutsOfScriptedReplies) {
    ULONG size = 0, read_rights = 0, write_rights = 0;
    // Scripted replies stand in for the token's own, so application 1 and file "f" need not exist.
    // The size is read high byte first, 00001000 being 4096, while the rights are read low byte
    // first, 10000000 being 0x10.
    dev().script(unhex("00001000 10000000 11000000 9000"));
    ASSERT_EQ(skf::cmd_GetFileInfo(device(), 1, "f", &size, &read_rights, &write_rights), 0);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(read_rights, 0x10u);
    EXPECT_EQ(write_rights, 0x11u);
    // Eleven data bytes instead of twelve. The length is checked before any field is stored, so
    // size keeps the 1 set below.
    dev().script(unhex("00001000 10000000 110000 9000"));
    size = 1;
    EXPECT_EQ(skf::cmd_GetFileInfo(device(), 1, "f", &size, &read_rights, &write_rights), skf::kCmdReplyLength);
    EXPECT_EQ(size, 1u);

    ULONG type = 0, v1 = 0, v2 = 0, f1 = 0, f2 = 0;
    // Eleven bytes: one for the type, two 4-byte numbers with the high byte first (256 and 512),
    // then two single-byte flags.
    dev().script(unhex("02 00000100 00000200 01 00 9000"));
    ASSERT_EQ(skf::cmd_GetContainerInfo(device(), 1, "c", &type, &v1, &v2, &f1, &f2), 0);
    EXPECT_EQ(std::make_tuple(type, v1, v2, f1, f2), std::make_tuple(2u, 256u, 512u, 1u, 0u));
    dev().script(unhex("02 0000 9000"));
    EXPECT_EQ(skf::cmd_GetContainerInfo(device(), 1, "c", &type, &v1, &v2, &f1, &f2), skf::kCmdReplyLength);

    ULONG id = 0;
    // The container id is two bytes with the high byte first, so 01 02 becomes 0x102.
    dev().script(unhex("0102 9000"));
    ASSERT_EQ(skf::cmd_CreateContainer(device(), 1, "c", &id), 0);
    EXPECT_EQ(id, 0x102u);
    // A success status without an id is still an error, because the caller would otherwise go on
    // with a stale id.
    dev().script(unhex("9000"));
    EXPECT_EQ(skf::cmd_OpenContainer(device(), 1, "c", &id), skf::kCmdReplyLength);
}

TEST_F(AppFileCommands, ContainersAndTheirInformation) {
    const ULONG app = open_app();
    ASSERT_EQ(verify(app, kUserPin, "123456"), 0);
    // A start value the token is not expected to hand out, so the check below notices an id that
    // was never stored.
    ULONG id = 0xFFFF;
    ASSERT_EQ(skf::cmd_CreateContainer(device(), app, "fresh", &id), 0);
    EXPECT_NE(id, 0xFFFFu);

    BYTE list[256];
    ULONG n = sizeof(list);
    ASSERT_EQ(skf::cmd_EnumContainers(device(), app, list, &n), 0);
    EXPECT_EQ(names_of(list, n), (std::vector<std::string>{"sm2_cont", "rsa_cont", "fresh"}));

    // The nines differ from the values expected below, so a field the command leaves unset cannot
    // pass by accident.
    ULONG type = 9, sign_bits = 0, exchange_bits = 0, sign_cert = 9, exchange_cert = 9;
    ASSERT_EQ(skf::cmd_GetContainerInfo(device(), app, "sm2_cont", &type, &sign_bits, &exchange_bits, &sign_cert,
                                        &exchange_cert),
              0);
    // The profile gives this container a signing certificate only, hence 1 and then 0 for the two
    // certificate flags.
    EXPECT_EQ(std::make_tuple(type, sign_bits, exchange_bits, sign_cert, exchange_cert),
              std::make_tuple(2u, 256u, 256u, 1u, 0u));
    ASSERT_EQ(skf::cmd_GetContainerInfo(device(), app, "fresh", &type, &sign_bits, &exchange_bits, &sign_cert,
                                        &exchange_cert),
              0);
    // A container without keys reports type 0.
    EXPECT_EQ(type, 0u);

    const ULONG cont = open_container(app, "fresh");
    // Creating and opening a container must give the same id, since later commands address it by
    // that number.
    EXPECT_EQ(cont, id);
    const Bytes info = pattern(40, 0x61);
    ASSERT_EQ(skf::cmd_SetContainerExtInfo(device(), app, cont, 0x0102, info.data(), 40), 0);
    BYTE back[64];
    // Capacity 64 goes in and the stored 40 comes back, which sets the range compared below.
    n = sizeof(back);
    ASSERT_EQ(skf::cmd_GetContainerExtInfo(device(), app, cont, 0x0102, back, &n), 0);
    EXPECT_EQ(Bytes(back, back + n), info);
    // The container is closed before it is deleted by name; opening it again must then fail.
    EXPECT_EQ(skf::cmd_CloseContainer(device(), app, cont), 0);
    EXPECT_EQ(skf::cmd_DeleteContainer(device(), app, "fresh"), 0);
    EXPECT_EQ(skf::cmd_OpenContainer(device(), app, "fresh", &id), 2);
}

TEST_F(AppFileCommands, ExportedCertificateIsTheStoredOne) {
    const ULONG app = open_app();
    // No PIN is verified in this test: opening the application and the container is enough to read
    // the certificate.
    const ULONG cont = open_container(app, "sm2_cont");
    BYTE cert[2048];
    ULONG n = sizeof(cert);
    // The 1 selects the signing certificate and the 0 after it keeps the 4-byte length prefix in
    // the output.
    ASSERT_EQ(skf::cmd_ExportCertificate(device(), app, cont, 1, 0, cert, &n), 0);
    ASSERT_GT(n, 4u);
    // The prefix holds the certificate length with the high byte first and does not count its own
    // four bytes, hence n - 4 below.
    const ULONG declared = ULONG(cert[0]) << 24 | ULONG(cert[1]) << 16 | ULONG(cert[2]) << 8 | cert[3];
    EXPECT_EQ(declared, n - 4) << "a whole certificate, no more data";
    EXPECT_EQ(last_status_word, skf::kSwOk);
    EXPECT_EQ(cert[4], 0x30) << "DER sequence";

    // The first export replaced n with the reply length, so the full capacity is restored before
    // the exchange certificate is requested.
    n = sizeof(cert);
    EXPECT_EQ(skf::cmd_ExportCertificate(device(), app, cont, 0, 0, cert, &n), 2);
    EXPECT_EQ(last_status_word, 0x6A96u) << "no exchange certificate";
}

}  // namespace
}  // namespace skf_test
