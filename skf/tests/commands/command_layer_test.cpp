// The common rules of the command layer: reply rules, accepted status words, failures and their
// status words, the read-before-judge order of GenRandom, time-outs and chained imports.
#include <functional>

#include "skf/commands/cmd_ecc.h"
#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_vendor.h"
#include "skf/objects/gm_sc_dev.h"
#include "skf/tests/commands/command_fixture.h"

namespace skf_test {
namespace {

using CommandLayer = CommandFixture;
using skf::last_status_word;

// One command with a scripted reply, its output buffer and in/out length.
using buffer_call = std::function<int32_t(skf::device_base*, BYTE* out, ULONG* length)>;

// One scripted exchange and all that the caller may observe after it. The result and the status
// word are separate: a reply that breaks a length rule gives result 3 while the status word stays
// 9000.
struct reply_row {
    const char* what;
    buffer_call call;
    Bytes reply;         // data and status word
    // Capacity going in for most commands. GetDevInfo and OpenApplication receive it by value and
    // so cannot change it, and ReadFile ignores it.
    ULONG length_in;
    // 0 is success, 2 a status word the command does not accept, 3 a reply whose length breaks the
    // command's rule.
    int32_t result;
    ULONG length_out;
    Bytes copied;        // expected start of the buffer
    uint32_t status_word;
};

// Commands differ in what they do with a reply that does not fit: some keep the caller's length,
// one reports the size needed, and ReadFile measures against the amount requested. Each row pins
// one such case, so a change to a shared rule shows which commands it affects.
TEST_F(CommandLayer, ReplyRulesCopyReportOrRefuseByRule) {
    auto read_oem = [](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_ReadOemInfo(d, 0, o, n); };
    auto export_cert = [](ULONG skip) {
        // skip is captured by value because the returned function outlives this call.
        return [skip](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_ExportCertificate(d, 1, 2, 1, skip, o, n); };
    };
    auto enum_files = [](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_EnumFiles(d, 1, o, n); };
    auto open_app = [](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_OpenApplication(d, "A", o, *n); };
    auto dev_info = [](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_GetDevInfo(d, o, *n); };
    // The request is for 8 bytes and no capacity is passed, so a 9-byte reply fails and an 8-byte
    // one succeeds even with a length of 0 going in.
    auto read_file = [](skf::device_base* d, BYTE* o, ULONG* n) { return skf::cmd_ReadFile(d, 1, 0, 8, "f", o, n); };
    const Bytes twelve = pattern(12, 1);
    // Dropping the prefix does not lower the capacity needed. A 102-byte reply fails against 100
    // and reports 102; with room for 102 it copies 98 bytes, starting with the fifth, which is why
    // the expected pattern starts at 4. A reply of 3 bytes has no whole prefix, so it fails and
    // leaves the length alone.
    const reply_row rows[] = {
        {"in/out longer than capacity keeps the length", read_oem, with_sw(twelve, 0x9000), 10, 3, 10, {}, 0x9000},
        {"in/out that fits", read_oem, with_sw(twelve, 0x9000), 12, 0, 12, twelve, 0x9000},
        {"size reported on a reply too long", export_cert(0), with_sw(twelve, 0x9000), 10, 3, 12, {}, 0x9000},
        {"prefix dropped, capacity on the whole reply", export_cert(1), with_sw(pattern(102), 0x9000), 100, 3, 102, {}, 0x9000},
        {"prefix dropped from copy and length", export_cert(1), with_sw(pattern(102), 0x9000), 102, 0, 98, pattern(98, 4), 0x9000},
        {"prefix of a reply shorter than 4", export_cert(1), with_sw(pattern(3), 0x9000), 100, 3, 100, {}, 0x9000},
        {"more data accepted by EnumFiles", enum_files, with_sw(pattern(5, 0x41), 0x6A9E), 64, 0, 5, pattern(5, 0x41), 0x6A9E},
        {"more data refused by OpenApplication", open_app, with_sw(pattern(10), 0x6A9E), 10, 2, 10, {}, 0x6A9E},
        {"refusing status word leaves the length", enum_files, with_sw({}, 0x6982), 64, 2, 64, {}, 0x6982},
        {"capacity rule: one byte too many", dev_info, with_sw(pattern(289), 0x9000), 288, 3, 288, {}, 0x9000},
        {"capacity rule: exact fit", dev_info, with_sw(pattern(288), 0x9000), 288, 0, 288, pattern(288), 0x9000},
        {"unchecked read beyond what was asked", read_file, with_sw(pattern(9), 0x9000), 0, 3, 0, {}, 0x9000},
        {"unchecked read of what was asked", read_file, with_sw(pattern(8), 0x9000), 0, 0, 8, pattern(8), 0x9000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        dev().script(row.reply);
        // 400 bytes hold the longest scripted reply, 289, so even a copy past the stated capacity
        // would stay inside the buffer. The 0xEE fill differs from the first byte of each scripted
        // reply.
        Bytes buffer(400, 0xEE);
        ULONG length = row.length_in;
        EXPECT_EQ(row.call(device(), buffer.data(), &length), row.result);
        EXPECT_EQ(length, row.length_out);
        // For rows with an empty copied field this compares two empty ranges and proves nothing;
        // the fill check below covers them.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + row.copied.size()), row.copied);
        if (row.result != 0) {
            EXPECT_EQ(buffer[0], 0xEE) << "nothing copied on failure";
        }
        // The status word is checked on failures too, because callers read it after the command
        // has returned.
        EXPECT_EQ(last_status_word, row.status_word);
    }
}

TEST_F(CommandLayer, FailuresKeepTheirStatusWord) {
    BYTE record[skf::kDevInfoSize];
    // Token status word: result 2, kept for the export.
    token.fault_script("sw GetDevInfo 1 6A86");
    // Result 2 says that an answer arrived and was a refusal. The transport failures further down
    // give 1 and a status word set on the host side.
    EXPECT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 2);
    EXPECT_EQ(last_status_word, 0x6A86u);
    // A reply of one byte cannot be received: 0x8004.
    dev().script({0x90});
    // A status word takes two bytes, so a single byte is not a usable reply.
    EXPECT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 1);
    EXPECT_EQ(last_status_word, skf::kSwReceiveFailed);
    // Token taken out: sending fails, 0x8003.
    token.remove();
    EXPECT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 1);
    EXPECT_EQ(last_status_word, skf::kSwSendFailed);
    // The token goes back in so that the next failure can only come from the device missing from
    // the list.
    token.insert();
    // Device no longer listed: nothing reaches it, 0x8003.
    const size_t sent = dev().sent.size();
    bound->list.unlist();
    EXPECT_EQ(skf::cmd_GetDevInfo(device(), record, sizeof(record)), 1);
    EXPECT_EQ(last_status_word, skf::kSwSendFailed);
    // The count of sent commands has not moved, so the command was stopped before it reached the
    // device.
    EXPECT_EQ(dev().sent.size(), sent);
}

TEST_F(CommandLayer, RefusedInputSendsNothing) {
    const ULONG app = open_app();
    // Counted after open_app, whose own command is recorded as well.
    const size_t sent = dev().sent.size();
    BYTE block[16] = {};
    const std::string long_pin(300, '7');
    // The change cryptogram of a new PIN this long does not fit the command's work buffer.
    EXPECT_EQ(skf::cmd_ChangePin(device(), block, kUserPin, app, "123456", long_pin.c_str()), 1);
    EXPECT_EQ(last_status_word, skf::kSwEncodeFailed);
    // A null pointer with a length of 10 is refused while the command is being built, before the
    // chain's first command goes out.
    EXPECT_EQ(skf::cmd_ImportCertificate(device(), app, 0, 1, nullptr, 10), 1);
    EXPECT_EQ(last_status_word, skf::kSwEncodeFailed);
    EXPECT_EQ(dev().sent.size(), sent);
}

TEST_F(CommandLayer, ReplyTooLongLeavesSuccessStatusButFails) {
    // One byte less than the 288-byte device record.
    BYTE capacity_probe[287];
    EXPECT_EQ(skf::cmd_GetDevInfo(device(), capacity_probe, sizeof(capacity_probe)), skf::kCmdReplyLength);
    // The token did answer 9000, so a caller that looks only at the status word would take this
    // for success. The result has to be checked as well.
    EXPECT_EQ(last_status_word, skf::kSwOk);
    EXPECT_NE(skf::kCmdReplyLength, skf::kCmdOk);
}

TEST_F(CommandLayer, GenRandomCopiesBeforeJudgingTheStatusWord) {
    BYTE out[8];
    std::memset(out, 0xEE, sizeof(out));
    dev().script(with_sw(pattern(8, 0x10), 0x6A82));
    EXPECT_EQ(skf::cmd_GenRandom(device(), out, 8), 2);
    // The bytes are in the caller's buffer although the call failed, so an unchanged buffer cannot
    // be used as a sign of failure here.
    EXPECT_EQ(Bytes(out, out + 8), pattern(8, 0x10));
    EXPECT_EQ(last_status_word, 0x6A82u);

    std::memset(out, 0xEE, sizeof(out));
    // Nine bytes for a buffer of eight: the length check comes before the copy, so this time
    // nothing is written.
    dev().script(with_sw(pattern(9), 0x9000));
    EXPECT_EQ(skf::cmd_GenRandom(device(), out, 8), 3);
    EXPECT_EQ(out[0], 0xEE);

    // A shorter reply fills the start; the rest of the buffer keeps its bytes.
    dev().script(with_sw(pattern(4, 0x20), 0x9000));
    EXPECT_EQ(skf::cmd_GenUnblockChallenge(device(), out, 8), 0);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x20, 0x21, 0x22, 0x23, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(dev().sent.back()[2], 0x01) << "the unblock challenge is GenRandom with P1 1";

    // From the token: fresh bytes each time.
    BYTE a[16], b[16];
    ASSERT_EQ(skf::cmd_GenRandom(device(), a, 16), 0);
    ASSERT_EQ(skf::cmd_GenRandom(device(), b, 16), 0);
    // Two equal draws of 16 random bytes are so unlikely that a match would mean a repeated or
    // unwritten reply.
    EXPECT_NE(Bytes(a, a + 16), Bytes(b, b + 16));
}

// A time-out belongs to a single command. Slow operations set their own value and others set 0, so
// a value from an earlier command must not carry over to the next one.
TEST_F(CommandLayer, TimeOutsReachTheDeviceBeforeEachCommand) {
    BYTE out[512];
    ULONG n = sizeof(out);
    // Zero bytes serve for each key, identifier and record argument; only the time-out is under
    // test.
    const BYTE key[64] = {};
    // The two agreement commands differ: the plain one sets 2000, the one ending in Ex sets 0.
    // Commands that take an in/out length set n again first, since an earlier row may have changed
    // it.
    const struct {
        const char* what;
        std::function<void()> call;
        uint32_t timeout;
    } rows[] = {
        {"DeleteApplication", [&] { skf::cmd_DeleteApplication(device(), "A"); }, 10000},
        {"DeleteFile", [&] { skf::cmd_DeleteFile(device(), 1, "f"); }, 10000},
        {"GenRSAKeyPair", [&] { skf::cmd_GenRSAKeyPair(device(), 1, 2, 1024, out, sizeof(out)); }, 30000},
        {"GenRSAKeyPairEx", [&] { skf::cmd_GenRSAKeyPairEx(device(), 1, 2, 1, 1024, out, sizeof(out)); }, 30000},
        {"GenExtRSAKeyPair", [&] { n = sizeof(out); skf::cmd_GenExtRSAKeyPair(device(), 1024, out, &n); }, 30000},
        {"GenECCKeyPair", [&] { n = sizeof(out); skf::cmd_GenECCKeyPair(device(), 1, 2, 256, out, &n); }, 2000},
        {"GenExtSM2KeyPair", [&] { n = sizeof(out); skf::cmd_GenExtSM2KeyPair(device(), out, &n); }, 2000},
        {"GenerateAgreementDataAndKeyWithECC",
         [&] {
             ULONG h = 0;
             n = sizeof(out);
             skf::cmd_GenerateAgreementDataAndKeyWithECC(device(), 1, 2, 0x401, key, 64, key, 64, key, 16, key, 16,
                                                         out, &n, &h);
         },
         2000},
        {"GenerateAgreementDataAndKeyWithECCEx",
         [&] {
             ULONG h = 0;
             n = sizeof(out);
             skf::cmd_GenerateAgreementDataAndKeyWithECCEx(device(), 1, 2, 0, 0x401, key, 64, key, 64, key, 16, key,
                                                           16, out, &n, &h);
         },
         0},
        {"CreateApplication", [&] { skf::cmd_CreateApplication(device(), key, 64); }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Eight bytes do not suit each command's reply layout. The results are ignored because the
        // time-out is recorded whether or not the reply is accepted.
        dev().script(with_sw(pattern(8), 0x9000));
        row.call();
        ASSERT_FALSE(dev().timeouts.empty());
        // The list grows over the whole test, so only its last entry belongs to the call just
        // made.
        EXPECT_EQ(dev().timeouts.back(), row.timeout);
    }
}

// CLA and data length of each command of a chain (extended Lc in bytes 5 and 6).
std::vector<std::pair<int, size_t>> chain_shape(const std::vector<Bytes>& sent) {
    std::vector<std::pair<int, size_t>> shape;
    // Bytes 5 and 6 hold the length with the high byte first, so 04 00 is 1024. A command under 7
    // bytes has no such field and counts as 0.
    for (const auto& c : sent) shape.push_back({c[0], c.size() >= 7 ? size_t(c[5] << 8 | c[6]) : 0});
    return shape;
}

using chain_call = std::function<int32_t(skf::device_base*, const BYTE*, ULONG)>;

// A chained import and the class bytes it must use. The two values differ by 0x10, the chaining
// bit of ISO 7816-4: set while more commands follow, clear on the last one.
struct chain_row {
    const char* what;
    chain_call call;
    int chained_cla;
    int last_cla;
};

// Each entry adapts one import to the same shape of device, data and length, so the chain tests
// can run over all of them. The fixed ids need not exist, since the replies are scripted.
const chain_row kChains[] = {
    {"ImportCertificate",
     [](skf::device_base* d, const BYTE* p, ULONG n) { return skf::cmd_ImportCertificate(d, 1, 2, 1, p, n); }, 0x90,
     0x80},
    {"ImportRSAKeyPair",
     [](skf::device_base* d, const BYTE* p, ULONG n) {
         const BYTE wrapped[16] = {};
         return skf::cmd_ImportRSAKeyPair(d, 1, 2, 0x401, 16, wrapped, 0, n, p, n);
     },
     0x90, 0x80},
    {"ImportExtRSAKeyPair",
     [](skf::device_base* d, const BYTE* p, ULONG n) { return skf::cmd_ImportExtRSAKeyPair(d, 1, 2, 1, p, n); }, 0xD0,
     0xC0},
};

TEST_F(CommandLayer, ChainedImportsCutTheDataAtTheChunkSize) {
    // With the fixture's chunk size of 1024 this splits into 1024, 1024 and 452. The command that
    // opens the chain carries the parameters, which makes four commands.
    const Bytes data = pattern(2500, 7);
    for (const auto& row : kChains) {
        SCOPED_TRACE(row.what);
        // The record of sent commands lasts across rows, so it is cleared to let index 0 be the
        // start of this chain.
        dev().sent.clear();
        for (int i = 0; i < 4; ++i) dev().script(with_sw({}, 0x9000));
        EXPECT_EQ(row.call(device(), data.data(), 2500), 0);
        const auto shape = chain_shape(dev().sent);
        ASSERT_EQ(shape.size(), 4u);
        // Only the class byte is checked for the opening command, because its parameter length
        // differs between the imports.
        EXPECT_EQ(shape[0].first, row.chained_cla);
        EXPECT_EQ(shape[1], std::make_pair(row.chained_cla, size_t(1024)));
        EXPECT_EQ(shape[2], std::make_pair(row.chained_cla, size_t(1024)));
        EXPECT_EQ(shape[3], std::make_pair(row.last_cla, size_t(452)));
        Bytes joined;
        // Seven header bytes come before the data: class, instruction, P1, P2 and the three-byte
        // length.
        for (size_t i = 1; i < 4; ++i) joined.insert(joined.end(), dev().sent[i].begin() + 7, dev().sent[i].end());
        EXPECT_EQ(joined, data);
        // Instruction, P1 and P2 must repeat unchanged from the opening command through all
        // pieces, so only the class byte tells them apart.
        for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Bytes(dev().sent[i].begin() + 1, dev().sent[i].begin() + 4),
                                                 Bytes(dev().sent[0].begin() + 1, dev().sent[0].begin() + 4));
    }
}

TEST_F(CommandLayer, ChainStopsAtTheFirstRefusal) {
    const Bytes data = pattern(2500);
    for (const auto& row : kChains) {
        SCOPED_TRACE(row.what);
        dev().sent.clear();
        dev().script(with_sw({}, 0x9000));
        dev().script(with_sw({}, 0x9000));
        // The opening command and the first piece are accepted and the second piece is refused, so
        // three commands have gone out.
        dev().script(with_sw({}, 0x6A80));
        EXPECT_EQ(row.call(device(), data.data(), 2500), 2);
        EXPECT_EQ(dev().sent.size(), 3u) << "the third piece is never sent";
        EXPECT_EQ(last_status_word, 0x6A80u);

        dev().sent.clear();
        // Here the opening command itself is refused, so no data may follow.
        dev().script(with_sw({}, 0x6982));
        EXPECT_EQ(row.call(device(), data.data(), 2500), 2);
        EXPECT_EQ(dev().sent.size(), 1u) << "no piece after a refused first command";

        dev().sent.clear();
        dev().script(with_sw({}, 0x9000));
        // With a length of 0 only the opening command goes out. It still has the chaining bit set,
        // because no last piece follows to clear it.
        EXPECT_EQ(row.call(device(), data.data(), 0), 0);
        ASSERT_EQ(dev().sent.size(), 1u) << "no data, no piece";
        EXPECT_EQ(dev().sent[0][0], row.chained_cla);
    }
}

TEST_F(CommandLayer, ImportExtRsaKeyPairToRamChainsOnlyTheFirstPiece) {
    const Bytes piece = pattern(32);
    dev().script(with_sw({}, 0x9000));
    dev().script(with_sw({}, 0x9000));
    // The caller does the splitting here and passes the piece's index: 0 gives class D0 and 1
    // gives C0. Each call sends exactly one command.
    EXPECT_EQ(skf::cmd_ImportExtRsaKeyPairToRam(device(), 0, piece.data(), 32), 0);
    EXPECT_EQ(skf::cmd_ImportExtRsaKeyPairToRam(device(), 1, piece.data(), 32), 0);
    ASSERT_EQ(dev().sent.size(), 2u);
    EXPECT_EQ(dev().sent[0][0], 0xD0);
    EXPECT_EQ(dev().sent[1][0], 0xC0);
}

// A token whose device record gives a maximum data size of 512 (buffer size 544).
class SmallBufferToken : public CommandFixture {
    // SetUp reads the profile through this virtual method, so the smaller buffer is in place
    // before the token is bound.
    std::string profile() const override {
        std::string text = kTokenProfile;
        // 18 is the length of "buffer_size = 1056". If that line in the shared profile changes,
        // find fails and replace throws instead of quietly testing the wrong size.
        text.replace(text.find("buffer_size = 1056"), 18, "buffer_size = 544");
        return text;
    }
};

TEST_F(SmallBufferToken, ChunkSizeFollowsTheConnectedTokenAndTheTokenTakesTheChain) {
    skf::gm_sc_dev connected(dev().lock_name());
    // Connecting changes the global chunk size, which SetUp had set to 1024. TearDown puts 1024
    // back so that later tests are not cut at 512.
    ASSERT_EQ(connected.connect(), 0u);
    EXPECT_EQ(skf::command_chunk_size, 512);

    const ULONG app = open_app();
    ASSERT_EQ(verify(app, kUserPin, "123456"), 0);
    const ULONG cont = open_container(app, "rsa_cont");
    const Bytes cert = pattern(1200, 3);
    // Drops the commands for opening and login, leaving only the import chain to be counted.
    dev().sent.clear();
    ASSERT_EQ(skf::cmd_ImportCertificate(device(), app, cont, 1, cert.data(), 1200), 0);
    const auto shape = chain_shape(dev().sent);
    // 1200 bytes are cut into 512, 512 and 176, after the opening command.
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_EQ(shape[1].second, 512u);
    EXPECT_EQ(shape[2].second, 512u);
    EXPECT_EQ(shape[3].second, 176u);

    // Read back: the first reply carries the 4-byte length, the token says 6A9E while more follows.
    Bytes back;
    BYTE piece[2048];
    ULONG n = sizeof(piece);
    // Only this first call asks for the prefix to be dropped. Later replies are plain certificate
    // data, and dropping four bytes there would leave gaps.
    ASSERT_EQ(skf::cmd_ExportCertificate(device(), app, cont, 1, 1, piece, &n), 0);
    back.insert(back.end(), piece, piece + n);
    // Each export sets last_status_word again, so the loop ends with the first reply that does not
    // announce more data. No other command may run between the call and this test.
    while (last_status_word == skf::kSwMoreData) {
        // n came back as the size of the last piece and must be the full capacity again.
        n = sizeof(piece);
        ASSERT_EQ(skf::cmd_ExportCertificate(device(), app, cont, 1, 0, piece, &n), 0);
        back.insert(back.end(), piece, piece + n);
    }
    EXPECT_EQ(back, cert);
}

}  // namespace
}  // namespace skf_test
