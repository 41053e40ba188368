// Rules of the request engines that need no server: re-breaking a signature text, reading a
// validation answer, and repeating failed sends.
#include <gtest/gtest.h>

#include <vector>

#include "clientapi/client/EngineReply.h"
#include "clientapi/client/EngineSend.h"

namespace {

// Sets the length field along with the text, since the rules under test read and update both.
SocketReply ReplyOf(const std::string& text)
{
    SocketReply reply;
    reply.strMemoryBuffer = text;
    reply.strMemoryBufferLength = static_cast<int>(text.size());
    return reply;
}

// The 11 is the length of the opening tag. The tag must be present: a failed find plus 11 wraps
// round to 10, so the reply without it is compared as a whole buffer instead.
std::string Content(const SocketReply& reply)
{
    const std::string& t = reply.strMemoryBuffer;
    const size_t start = t.find("<DSignData>") + 11;
    return t.substr(start, t.find("</DSignData>") - start);
}

TEST(EngineReplyRules, SignatureOf130CharactersComesBackAs64And64And2)
{
    const std::string sig(130, 'Q');
    // The line breaks next to the tags are dropped and two new ones go in between the lines, so
    // the content is 134 characters before and after.
    SocketReply reply = ReplyOf("head<DSignData>\r\n" + sig + "\r\n</DSignData>tail");
    enginereply::RebreakSignature(reply);
    EXPECT_EQ(Content(reply), std::string(64, 'Q') + "\r\n" + std::string(64, 'Q') + "\r\n" + "QQ");
    EXPECT_EQ(reply.strMemoryBufferLength, static_cast<int>(reply.strMemoryBuffer.size()));
    EXPECT_NE(reply.strMemoryBuffer.find("tail"), std::string::npos);
}

TEST(EngineReplyRules, ContentWithoutBorderingLineBreaksKeepsEveryCharacter)
{
    // 8 + 60 = 68 characters: the first line takes the 8 letters and 56 of the x, and 4 remain for
    // the second. Nothing may be cut off at the edges when there are no breaks there.
    SocketReply reply = ReplyOf("<DSignData>ABCDEFGH" + std::string(60, 'x') + "</DSignData>");
    enginereply::RebreakSignature(reply);
    EXPECT_EQ(Content(reply), "ABCDEFGH" + std::string(56, 'x') + "\r\nxxxx");
    SocketReply shortOne = ReplyOf("<DSignData>ab</DSignData>");
    enginereply::RebreakSignature(shortOne);
    EXPECT_EQ(Content(shortOne), "ab");
    // A reply without the element is left untouched.
    SocketReply none = ReplyOf("<Other>ab</Other>");
    enginereply::RebreakSignature(none);
    EXPECT_EQ(none.strMemoryBuffer, "<Other>ab</Other>");
}

TEST(EngineReplyRules, ValidationAnswer)
{
    // Only "1" means valid. Another whole number is returned as the code itself, while 0, an empty
    // text, stray characters, a leading blank or a number too large for an int gives 3201.
    struct Row {
        const char* text;
        int code;
    } rows[] = {{"1", 0}, {"0", 3201}, {"", 3201}, {"abc", 3201}, {"12x", 3201}, {"7", 7}, {"-5", -5},
                {"99999999999", 3201}, {" 1", 3201}};
    for (const Row& row : rows)
        EXPECT_EQ(enginereply::ValidationResult(row.text), row.code) << row.text;
}

TEST(EngineReplyRules, DecodeInPlaceKeepsTheRestOfTheReply)
{
    SocketReply reply = ReplyOf("<a>aGVsbG8=</a>");
    // Goes in as the encoded length, 8, and comes back as the decoded one, 5. The offset 3 skips
    // "<a>".
    int len = 8;
    ASSERT_EQ(enginereply::DecodeInPlace(reply, 3, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(reply.strMemoryBuffer.substr(3, 5), "hello");
    EXPECT_EQ(reply.strMemoryBuffer.substr(reply.strMemoryBuffer.size() - 4), "</a>");
    // 50 characters from offset 3 would run past the end of the reply.
    int outside = 50;
    EXPECT_EQ(enginereply::DecodeInPlace(reply, 3, &outside), 3108);
    SocketReply bad = ReplyOf("<a>aGV#sbG8=</a>");
    int badLen = 9;
    EXPECT_EQ(enginereply::DecodeInPlace(bad, 3, &badLen), 3108);
    // A failed decoding leaves the buffer as it was.
    EXPECT_EQ(bad.strMemoryBuffer, "<a>aGV#sbG8=</a>");
    // Line breaks are allowed between the characters, but padding is not allowed before the end.
    EXPECT_TRUE(enginereply::IsBase64Text("aGVs\r\nbG8=", 10));
    EXPECT_FALSE(enginereply::IsBase64Text("aG=Vs", 5));
}

// Sends answer the scripted codes in turn; the count of sends made is compared.
TEST(EngineReplyRules, RepeatRules)
{
    using enginesend::Repeat;
    // The retries come on top of the first send, so 2 allows at most 3 sends. AfterConnectOrRecv
    // goes on after 3804, 3807 and 3809 but stops at 3806, where AnyFailure would continue.
    struct Row {
        Repeat rule;
        std::vector<int> codes;
        int retries;
        int sends;
        int result;
    } rows[] = {
        {Repeat::AnyFailure, {3806, 3806, 3806, 3806}, 2, 3, 3806},
        {Repeat::AnyFailure, {3809, 0, 5}, 2, 2, 0},
        {Repeat::AfterConnectOrRecv, {3806, 0}, 2, 1, 3806},
        {Repeat::AfterConnectOrRecv, {3804, 3809, 3809, 0}, 2, 3, 3809},
        {Repeat::AfterConnectOrRecv, {3807, 0}, 2, 2, 0},
        {Repeat::Never, {3804, 0}, 2, 1, 3804},
        {Repeat::AnyFailure, {3804, 0}, 0, 1, 3804},
    };
    for (const Row& row : rows) {
        size_t sent = 0;
        // The index doubles as the count of sends, so each row needs at least as many codes as
        // sends it can make.
        const int result = enginesend::WithRepeats(row.rule, row.retries, [&]() { return row.codes[sent++]; });
        EXPECT_EQ(static_cast<int>(sent), row.sends);
        EXPECT_EQ(result, row.result);
    }
}

}  // namespace
