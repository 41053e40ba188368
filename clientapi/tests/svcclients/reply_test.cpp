// Reply rules and block-plan arithmetic of the service clients, without a server.
#include <gtest/gtest.h>

#include <string>

#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/BlockPlan.h"
#include "clientapi/transport/service/ReplyFileName.h"
#include "clientapi/transport/service/ServiceReply.h"

namespace {

// Signed data between the tags loses its line breaks at both ends and is cut anew every 64
// characters, with a CRLF between lines and none after the last. A reply without the tags must
// come back as it was.
TEST(ServiceReplyRules, SignedDataIsRewrappedIn64CharacterLines)
{
    // 130 characters give two full lines and a last one of 2.
    const std::string content(130, 'Q');
    SocketReply reply;
    reply.strMemoryBuffer = "<R><DSignData>\r\n" + content + "\r\n</DSignData></R>";
    reply.strMemoryBufferLength = static_cast<int>(reply.strMemoryBuffer.size());
    ServiceReply::RewrapSignedData(reply);
    const std::string expected = "<R><DSignData>" + content.substr(0, 64) + "\r\n" + content.substr(64, 64) +
                                 "\r\n" + content.substr(128) + "</DSignData></R>";
    EXPECT_EQ(reply.strMemoryBuffer, expected);
    // The two CRLFs dropped at the ends and the two put between lines balance out: 4 bytes go and
    // 4 come.
    EXPECT_EQ(reply.strMemoryBufferLength, static_cast<int>(expected.size()));

    SocketReply plain;
    plain.strMemoryBuffer = "<R>no signed data</R>";
    ServiceReply::RewrapSignedData(plain);
    EXPECT_EQ(plain.strMemoryBuffer, "<R>no signed data</R>");
}

// Both copies report the needed size, 6, even when they refuse, so a caller can come back with a
// larger buffer. They differ on capacity 0: the lenient copy returns 0, the strict one an error.
TEST(ServiceReplyRules, CopyRules)
{
    const char result[] = "RESULT";
    BYTE out[16] = {};
    struct Case {
        bool strict;
        int capacity;
        int code;
        int stored;
    } cases[] = {
        {false, 3, QIVO_ERR_BUFFER_SMALL, 6}, {false, 0, 0, 6}, {false, 16, 0, 6},
        {true, 3, QIVO_ERR_BUFFER_SMALL, 6},  {true, 0, QIVO_ERR_BUFFER_SMALL, 6}, {true, 6, 0, 6},
    };
    for (const Case& c : cases) {
        // Goes in as the capacity and comes out as the result's size, so each row needs a fresh
        // value.
        int len = c.capacity;
        const int code = c.strict ? ServiceReply::CopyStrict(result, 6, out, &len)
                                  : ServiceReply::CopyLenient(result, 6, out, &len);
        EXPECT_EQ(code, c.code) << c.strict << "/" << c.capacity;
        EXPECT_EQ(len, c.stored) << c.strict << "/" << c.capacity;
    }
    // Without a stated capacity nothing is written.
    BYTE untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(ServiceReply::CopyLenient(result, 6, untouched, nullptr), 0);
    EXPECT_EQ(untouched[0], 1);
}

// "1" turns into 0, while other numbers come back unchanged, negative ones too. Text that is no
// number gives 0, the same as "1".
TEST(ServiceReplyRules, ValidationAnswerOfCode22)
{
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"1", 0}, {"2", 2}, {"0", 0}, {"abc", 0}, {"-5", -5}};
    for (const Case& c : cases)
        EXPECT_EQ(ServiceReply::ValidationCode(c.text, static_cast<int>(strlen(c.text))), c.code) << c.text;
}

TEST(ServiceReplyRules, DecodeInPlaceShortensTheResult)
{
    SocketReply reply;
    reply.strMemoryBuffer = "head:aGVsbG8=:tail";
    // The 8 encoded characters after "head:" decode to 5 bytes, and the length is updated to
    // match.
    int len = 8;
    ASSERT_TRUE(ServiceReply::DecodeInPlace(reply, 5, &len));
    EXPECT_EQ(len, 5);
    EXPECT_EQ(reply.strMemoryBuffer.substr(5, 5), "hello");
    // The buffer holds 18 characters, so 40 from offset 5 would run past its end and is refused.
    int outside = 40;
    EXPECT_FALSE(ServiceReply::DecodeInPlace(reply, 5, &outside));
}

TEST(BlockPlanRules, CountsPositionsAndFrames)
{
    // The count rounds up: 10000 is two blocks of 4096 and a rest of 1808. A block size of 0 means
    // everything in one block.
    EXPECT_EQ(BlockPlan::Count(10000, 4096), 3);
    EXPECT_EQ(BlockPlan::Count(8192, 4096), 2);
    EXPECT_EQ(BlockPlan::Count(5000, 0), 1);
    // With two blocks the next is the last although 5000 exceeds 4096; with three, the size
    // compared with the block decides.
    EXPECT_EQ(BlockPlan::NextPosition(2, 5000, 4096), BlockPlan::kLast);
    EXPECT_EQ(BlockPlan::NextPosition(3, 5904, 4096), BlockPlan::kMiddle);
    EXPECT_EQ(BlockPlan::NextPosition(3, 1808, 4096), BlockPlan::kLast);
    // A star, seven digits for the block size and eight for the count make 16 characters. An
    // eight-digit size does not fit its field and gives an empty string.
    EXPECT_EQ(BlockPlan::FramedHeader(4096, 3), "*000409600000003");
    EXPECT_EQ(BlockPlan::FramedHeader(10000000, 1), "");
    EXPECT_EQ(BlockPlan::LengthPrefix(1808), "00001808");
    EXPECT_EQ(BlockPlan::LengthPrefix(100000000), "");
    const int token = BlockPlan::DrawToken();
    EXPECT_GE(token, 100000);
    EXPECT_LE(token, 999999);
}

// Only the part after the last slash or backslash is joined to the folder. Names that leave
// nothing there, or just "..", are refused.
TEST(ReplyFileNames, NamesFromRepliesStayInsideTheFolder)
{
    struct Case {
        const char* name;
        const char* joined;   // null: refused
    } cases[] = {
        {"result.pdf", "/out/result.pdf"},
        {"../../etc/passwd", "/out/passwd"},
        {"..\\..\\win.ini", "/out/win.ini"},
        {"/abs/path/x.bin", "/out/x.bin"},
        {"..", nullptr},
        {"dir/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A refusal must leave the output as it was, which this starting text shows.
        std::string out = "unchanged";
        const bool ok = ReplyFileName::Join("/out", c.name, out);
        EXPECT_EQ(ok, c.joined != nullptr) << c.name;
        EXPECT_EQ(out, c.joined ? c.joined : "unchanged") << c.name;
    }
}

}  // namespace
