/*
 * Checks the text helpers, the TLV header reader and the Base64 decoder with small inputs and
 * exact expected results. The tests are independent of each other. Most pin down edges: null and
 * empty input, values cut short, and what is left in output arguments that already held something.
 */
#include "clientapi/codec/Base64Decoder.h"
#include "clientapi/codec/TextHelpers.h"
#include "clientapi/codec/TlvReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TextHelpers, HexAndReverse)
{
    const BYTE data[] = {0x01, 0xAB};
    // The separator goes between bytes only, never after the last, and 0 means no separator.
    EXPECT_EQ(BytesToHexText(data, 2, u':'), u"01:AB");
    EXPECT_EQ(BytesToHexText(data, 2, 0), u"01AB");
    EXPECT_EQ(BytesToHexText(data, 1, u' '), u"01");
    EXPECT_EQ(BytesToHexText(nullptr, 2, 0), u"");
    EXPECT_EQ(BytesToHexText(data, 0, 0), u"");
    BYTE odd[] = {1, 2, 3, 4, 5};
    ReverseBytes(odd, 5);
    EXPECT_EQ(std::vector<BYTE>(odd, odd + 5), (std::vector<BYTE>{5, 4, 3, 2, 1}));
    // Works on the already reversed array: the first four bytes turn round again and the fifth
    // stays.
    ReverseBytes(odd, 4);
    EXPECT_EQ(std::vector<BYTE>(odd, odd + 5), (std::vector<BYTE>{2, 3, 4, 5, 1}));
}

TEST(TextHelpers, Utf8AndWide)
{
    std::u16string wide;
    EXPECT_EQ(Utf8ToWideString(u8"签名 a\xF0\x9F\x98\x80", wide), 0);
    // The last character is four bytes in UTF-8 but a surrogate pair, two char16_t units, here.
    EXPECT_EQ(wide, u"签名 a\U0001F600");
    std::string narrow;
    EXPECT_EQ(WideToUtf8String(wide.c_str(), narrow), 0);
    EXPECT_EQ(narrow, u8"签名 a\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWideCString("ok", wide), 0);
    EXPECT_EQ(wide, u"ok");
    // wide still holds "ok", so this shows that empty input clears the result.
    EXPECT_EQ(Utf8ToWideCString("", wide), 0);
    EXPECT_EQ(wide, u"");
    Utf8ToWideString("bad\xC3", wide);  // a cut sequence at the end never reads past the terminator
    EXPECT_EQ(wide.substr(0, 3), u"bad");
    EXPECT_EQ(WideToUtf8String(nullptr, narrow), 0);
    EXPECT_EQ(narrow, "");
}

TEST(TextHelpers, DuplicateNeighbours)
{
    std::vector<std::string> list = {"a", "a", "b"};
    EXPECT_TRUE(HasDuplicateNeighbours(list));
    // Distinct neighbours move to the front but the list is not shortened, so the tail keeps old
    // values. In the five-entry case below, x, y, z come first and entries 3 and 4 remain y and z.
    // The size is therefore no count of distinct items.
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "b"}));
    list = {"a", "b", "a"};
    EXPECT_FALSE(HasDuplicateNeighbours(list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "a"}));
    list = {};
    EXPECT_FALSE(HasDuplicateNeighbours(list));
    list = {"x", "y", "y", "y", "z"};
    EXPECT_TRUE(HasDuplicateNeighbours(list));
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y", "z", "y", "z"}));
}

TEST(TlvReader, TagAndLengthTable)
{
    // The header field counts tag and length bytes together: 0x82 announces two length bytes,
    // 0x0100 = 256, so the header is 1 + 1 + 2 = 4. The value itself need not be present. 0x84
    // with two bytes left is short, and 0x89 asks for more than 64 bits can hold.
    struct Row {
        std::vector<BYTE> in;
        unsigned int result;
        int type;
        int header;
        uint64_t value;
    } rows[] = {
        {{0x30, 0x82, 0x01, 0x00}, 0, 48, 4, 256},
        {{0x31, 0x05}, 0, 49, 2, 5},
        {{0x17, 0x05}, 0, 23, 2, 5},
        {{0xA2, 0x81, 0x80}, 0, 162, 3, 128},
        {{0x04, 0x88, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 4, 10, 0x0102030405060708ull},
        {{0x0C, 0x05}, TLV_E_INVALID, 0, 0, 0},
        {{0x30, 0x84, 0x00, 0x01}, TLV_E_SHORT, 0, 0, 0},
        {{0x30}, TLV_E_SHORT, 0, 0, 0},
        {{0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, TLV_E_INVALID, 0, 0, 0},
        {{0x30, 0xFF}, TLV_E_INVALID, 0, 0, 0},
    };
    CTlvReader reader;
    for (const Row& r : rows) {
        // Heap copy of exactly the input, so a read past it trips the sanitizer.
        std::vector<BYTE> in(r.in);
        TlvTagLength tlv = {};
        EXPECT_EQ(reader.ReadTagLength(in.data(), static_cast<int>(in.size()), &tlv), r.result);
        if (r.result == 0) {
            EXPECT_EQ(tlv.iType, r.type);
            EXPECT_EQ(tlv.iHeaderLen, r.header);
            EXPECT_EQ(tlv.ullValueLen, r.value);
        }
    }
    TlvTagLength tlv = {};
    EXPECT_EQ(reader.ReadTagLength(nullptr, 4, &tlv), TLV_E_INVALID);
}

TEST(Base64Decoder, GroupsAndPadding)
{
    struct Row {
        std::string text;
        std::string bytes;
    } rows[] = {
        {"QUJD", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD\r\nREVG", "ABCDEF"},
        {"QU\nJD", "A@\t"},  // a break inside a group reads as a character of value 0
        {"QUJ", "AB"},                            // group cut by the length
        {"Q", ""},
    };
    CBase64Decoder decoder;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // An exact heap copy without a terminator, so decoding has to stop by length.
        std::vector<char> heap(r.text.begin(), r.text.end());
        // The starting ">" and 10 show that Decode appends to the string and adds to the count,
        // replacing neither.
        std::string out = ">";
        int count = 10;
        decoder.Decode(heap.data(), static_cast<int>(heap.size()), out, count);
        EXPECT_EQ(out, ">" + r.bytes);
        EXPECT_EQ(count, 10 + static_cast<int>(r.bytes.size()));
    }
}

}  // namespace
