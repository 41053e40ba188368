// Reply checks and result location of both message families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clientapi/codec/messages/CQivoSocketXML.h"

namespace {

// Feeds handwritten HTTP replies to CQivoSocketXML and checks the returned code first, then where
// the results were found. Results come back as offset and length pairs into the reply, through
// ResultLocator, ReplyFieldTable or plain int outputs, and must be cut out of that same reply
// text. One family of calls searches XML elements in the body; the other, with names ending in _1,
// reads HTTP headers and bounds the body by Content-Length. A code of 0 means success, while other
// values are local codes such as 3001 and 3201, the HTTP status, or the service's own code read as
// hexadecimal.
int Len(const std::string& s)
{
    return static_cast<int>(s.size());
}

// A negative offset turns into a huge size_t, so substr throws and the test fails instead of
// comparing wrong text. A zero length yields an empty string.
std::string Field(const std::string& reply, int offset, int length)
{
    return reply.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

}  // namespace

TEST(ReplyCheck, StatusAndErrorCodes)
{
    struct Case {
        const char* name;
        std::string reply;
        int expected;
    };
    // The HTTP status is judged before the body, so 500 wins over status="true". Service codes are
    // hexadecimal: "3001" gives 0x3001, which is 12289 and so distinct from the local code 3001.
    // An Exception with an empty code falls through to the status attribute. The value 100000000
    // needs 33 bits and would become 0 if cut to 32, hence 3201. Length is limited apart from
    // value: sixteen characters are refused even with leading zeros, while the ten of "0010702005"
    // pass.
    const Case cases[] = {
        {"status true", "HTTP/1.1 200 OK\r\n\r\n<Response status=\"true\"/>", 0},
        {"status false, hex code", "HTTP/1.1 200 OK\r\n\r\n<Response status=\"false\" errcode=\"1A2B\"/>", 0x1A2B},
        {"server error status", "HTTP/1.1 500 Internal Server Error\r\n\r\n<Response status=\"true\"/>", 500},
        {"status zero is no success", "HTTP/1.1 000 OK\r\n\r\n<Response status=\"true\"/>", 3201},
        {"no status line", "HTTP/1.0 200 OK\r\n\r\n<Response status=\"true\"/>", 3201},
        {"non-numeric status", "HTTP/1.1 OK? x\r\n\r\n<Response status=\"true\"/>", 3201},
        {"exception with letter", "HTTP/1.1 200 OK\r\n\r\n<Exception errcode=\"1A2B\" errdesc=\"x\"/>", 3201},
        {"exception decimal read as hex", "HTTP/1.1 200 OK\r\n\r\n<Exception errcode=\"3001\" errdesc=\"x\"/>", 0x3001},
        {"exception empty, status decides",
         "HTTP/1.1 200 OK\r\n\r\n<Exception errcode=\"\" errdesc=\"x\"/><Response status=\"true\"/>", 0},
        {"exception second form",
         "HTTP/1.1 200 OK\r\n\r\n<Exception status=\"false\" errcode=\"42\"/>", 0x42},
        {"no status attribute", "HTTP/1.1 200 OK\r\n\r\n<Response/>", 3201},
        {"status value unterminated", "HTTP/1.1 200 OK\r\n\r\n<Response status=\"tru", 3201},
        {"overlong code", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"1234567890123456\"/>", 3201},
        // Codes that once wrapped or read stray characters as digits, and so looked like success.
        {"exception code past 32 bits", "HTTP/1.1 200 OK\r\n\r\n<Exception errcode=\"100000000\" errdesc=\"x\"/>", 3201},
        {"exception code with blanks", "HTTP/1.1 200 OK\r\n\r\n<Exception errcode=\" 10 \" errdesc=\"x\"/>", 0x10},
        {"status code past 32 bits", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"100000000\"/>", 3201},
        {"status code not hexadecimal", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"1G\"/>", 3201},
        {"status code of blanks only", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"  \"/>", 0},
        {"sixteen characters are too long", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"0000000010702005\"/>", 3201},
        {"eight digits with zeros", "HTTP/1.1 200 OK\r\n\r\n<R status=\"false\" errcode=\"0010702005\"/>", 0x10702005},
    };
    CQivoSocketXML xml;
    for (const Case& c : cases)
        EXPECT_EQ(xml.AnalyzeResponse(c.reply.c_str(), Len(c.reply)), c.expected) << c.name;
    // A null reply and a zero length both give 3001, the code for bad arguments, as opposed to
    // 3201 for a reply that can't be understood.
    EXPECT_EQ(xml.AnalyzeResponse(nullptr, 10), 3001);
    EXPECT_EQ(xml.AnalyzeResponse("HTTP/1.1 200 OK", 0), 3001);
}

TEST(ReplyCheck, HeaderErrorForms)
{
    struct Case {
        const char* name;
        std::string reply;
        int expected;
        const char* message;
    };
    // The errormsg value is Base64 and is decoded even when no errorcode comes with it. Blanks
    // around the code are skipped and its digits are hexadecimal, so "1A" gives 26. A 404 status
    // is returned ahead of the errorcode header.
    const Case cases[] = {
        {"code 0", "HTTP/1.1 200 OK\r\nerrorcode: 0\r\n\r\n", 0, ""},
        {"message without code", "HTTP/1.1 200 OK\r\nerrormsg: c2VydmVyIHNheXM=\r\n\r\n", 0, "server says"},
        {"hex code with message", "HTTP/1.1 200 OK\r\nerrorcode:   1A\r\nerrormsg: YmFk\r\n\r\n", 0x1A, "bad"},
        {"status first", "HTTP/1.1 404 Not Found\r\nerrorcode: 1\r\n\r\n", 404, ""},
        {"code without CR", "HTTP/1.1 200 OK\r\nerrorcode: 7", 0, ""},
        {"code with a trailing blank", "HTTP/1.1 200 OK\r\nerrorcode: 1 \r\n\r\n", 1, ""},
        {"code past 32 bits", "HTTP/1.1 200 OK\r\nerrorcode: 100000000\r\n\r\n", 3201, ""},
        {"code with a stray character", "HTTP/1.1 200 OK\r\nerrorcode: 0x1\r\n\r\n", 3201, ""},
        {"neither header", "HTTP/1.1 200 OK\r\n\r\nbody", 0, ""},
    };
    CQivoSocketXML xml;
    for (const Case& c : cases) {
        // Zeroed for each case, so an expected empty message holds whether or not the call writes
        // to the area.
        char message[CQivoSocketXML::kMessageAreaSize] = {};
        EXPECT_EQ(xml.AnalyzeResponseHeader(c.reply.c_str(), Len(c.reply), message), c.expected) << c.name;
        EXPECT_STREQ(message, c.message) << c.name;
    }
    // A long message is cut to 255 characters before decoding and never overruns a small area.
    std::string reply = "HTTP/1.1 200 OK\r\nerrormsg: " + std::string(400, 'Q') + "\r\n\r\n";
    // Filling with 'x' leaves no terminator in place, so a length of 15 proves that the call wrote
    // one into the last byte. "QQQQ" decodes to the non-zero bytes 41 04 10, so strlen can't stop
    // early inside the decoded text.
    char small[16];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(xml.GetHeaderError(reply.c_str(), Len(reply), small, sizeof(small)), 0);
    EXPECT_EQ(std::strlen(small), 15u);
}

TEST(ReplyCheck, HexRule)
{
    EXPECT_EQ(CQivoSocketXML::HexToInt("1A2B"), 0x1A2B);
    EXPECT_EQ(CQivoSocketXML::HexToInt("3001"), 0x3001);
    EXPECT_EQ(CQivoSocketXML::HexToInt("ff"), 0xff);
    // Nine F digits keep only the low 32 bits, giving -1. HexToInt itself reports no overflow; the
    // reply checks refuse such codes with 3201.
    EXPECT_EQ(CQivoSocketXML::HexToInt("FFFFFFFFF"), static_cast<int>(0xFFFFFFF0u | 0xF));
    // One hexadecimal digit anywhere is enough, so a true result doesn't mean that the whole
    // string is a number.
    EXPECT_FALSE(CQivoSocketXML::HasHexDigit("xyz"));
    EXPECT_TRUE(CQivoSocketXML::HasHexDigit("xyzA"));
}

TEST(SvcReply, SignReplyLocatesResultAndItems)
{
    // Content-Length says 10 although the XML is far longer, so this family must search by the
    // received length and not by that header. Upper-case ITEM and NAME must match too, and the
    // dscert item has to yield its text despite the "/>" that ends its opening tag.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<DSignContext><Response status=\"true\">"
        "<DSignData type=\"p7\">UDdTSUc=</DSignData><DTsaSid>SID1</DTsaSid>"
        "<DSCertInfo><Item name=\"subjectdn\">CN=A</Item><ITEM NAME=\"ISSUERDN\">CN=CA</ITEM>"
        "<Item name=\"serialnumber\">0102</Item><Item name=\"version\">3</Item>"
        "<Item name=\"certdigest\">DG</Item></DSCertInfo>"
        "<Item name=\"dscert\"/>MIIC</Item><Item name=\"digestdata\">HASH</Item>"
        "<TSACertInfo><Item name=\"signedtime\">20260101</Item></TSACertInfo></Response></DSignContext>";
    CQivoSocketXML xml;
    ResultLocator loc;
    loc.iRequestType = 1;
    ReplyFieldTable table;
    // A stale value in a high slot shows that a successful call clears old entries as well as
    // writing new ones.
    table[30] = 99;
    ASSERT_EQ(xml.AnalyzeResponse_Sign(reply.c_str(), Len(reply), loc, table), 0);
    EXPECT_EQ(Field(reply, loc.iDataPos, loc.iDataLen), "UDdTSUc=");
    EXPECT_EQ(table.Selector(), -3);
    // Pair numbers are fixed per field and have gaps. The header family uses the same numbers for
    // the same data, for example 1 for the subject, 9 for the certificate and 21 for the signing
    // time, so renumbering one family breaks the other.
    EXPECT_EQ(Field(reply, table.PairOffset(1), table.PairLength(1)), "CN=A");
    EXPECT_EQ(Field(reply, table.PairOffset(2), table.PairLength(2)), "CN=CA");
    EXPECT_EQ(Field(reply, table.PairOffset(3), table.PairLength(3)), "0102");
    EXPECT_EQ(Field(reply, table.PairOffset(4), table.PairLength(4)), "3");
    EXPECT_EQ(Field(reply, table.PairOffset(9), table.PairLength(9)), "MIIC");
    EXPECT_EQ(Field(reply, table.PairOffset(11), table.PairLength(11)), "DG");
    EXPECT_EQ(Field(reply, table.PairOffset(13), table.PairLength(13)), "HASH");
    EXPECT_EQ(Field(reply, table.PairOffset(21), table.PairLength(21)), "20260101");
    EXPECT_EQ(table[30], 0);

    loc = ResultLocator();
    // The request type chooses the element: type 1 located DSignData above, while type 5 takes
    // DTsaData as the result and DTsaSid as the part.
    loc.iRequestType = 5;
    const std::string tsa =
        "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><DTsaData>TOKEN</DTsaData><DTsaSid>SID1</DTsaSid></R>";
    ASSERT_EQ(xml.AnalyzeResponse_Sign(tsa.c_str(), Len(tsa), loc, table), 0);
    EXPECT_EQ(Field(tsa, loc.iDataPos, loc.iDataLen), "TOKEN");
    EXPECT_EQ(Field(tsa, loc.iPartPos, loc.iPartLen), "SID1");

    loc = ResultLocator();
    loc.iRequestType = 32;  // no result element: 3001, table still filled
    table[1] = 5;
    // A non-zero return doesn't mean an untouched table: here the reply itself was accepted and
    // only the request type has no result element.
    EXPECT_EQ(xml.AnalyzeResponse_Sign(reply.c_str(), Len(reply), loc, table), 3001);
    EXPECT_EQ(Field(reply, table.PairOffset(1), table.PairLength(1)), "CN=A");

    const std::string failed = "HTTP/1.1 500 Oops\r\n\r\n";
    // With a failed HTTP status the call returns before it touches the table, so the marker 5
    // survives.
    table[1] = 5;
    EXPECT_EQ(xml.AnalyzeResponse_Sign(failed.c_str(), Len(failed), loc, table), 500);
    EXPECT_EQ(table[1], 5);
}

TEST(SvcReply, BrokenElementOffsetsAreRefused)
{
    CQivoSocketXML xml;
    // The closing tag comes before the opening one, so subtracting their positions would give a
    // negative length. The call must return 3201 and leave a length that isn't negative.
    const std::string early = "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"></DSignData><DSignData>AB</R>";
    ResultLocator loc;
    loc.iRequestType = 0;
    ReplyFieldTable table;
    EXPECT_EQ(xml.AnalyzeResponse_Sign(early.c_str(), Len(early), loc, table), 3201);
    EXPECT_GE(loc.iDataLen, 0);
    const std::string noEnd = "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><DSignData>AB</R>";
    EXPECT_EQ(xml.AnalyzeResponse_Sign(noEnd.c_str(), Len(noEnd), loc, table), 3201);
    // The search never runs past the received length.
    const std::string cut = "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><DSignData>AB</DSignData></R>";
    // Taking off 20 characters removes the 16 of "</DSignData></R>", then "AB" and the last two of
    // the opening tag. The string in memory is still complete, so only a search that respects the
    // length argument fails here.
    EXPECT_EQ(xml.AnalyzeResponse_Sign(cut.c_str(), Len(cut) - 20, loc, table), 3201);

    int offset = -7, length = -7;
    const std::string ws = "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><ctlContent a=\"1\">LIST</ctlContent></R>";
    // The opening tag is passed without its ">" so that attributes may follow; the value starts
    // after the real end of the tag and is "LIST", not the attribute text.
    EXPECT_EQ(xml.FindElement(ws.c_str(), Len(ws), "<ctlContent", "</ctlContent>", &offset, &length), 0);
    EXPECT_EQ(Field(ws, offset, length), "LIST");
    ResultLocator wsLoc;
    EXPECT_EQ(xml.AnalyzeResponse_WSqueryCTL(ws.c_str(), Len(ws), wsLoc), 0);
    EXPECT_EQ(Field(ws, wsLoc.iDataPos, wsLoc.iDataLen), "LIST");
    // The same reply fails for decryption, which needs an element that isn't there, but passes for
    // setting the CTL, where an accepted status is enough.
    EXPECT_EQ(xml.AnalyzeResponse_WSpriKeyDecrypt(ws.c_str(), Len(ws), wsLoc), 3201);
    EXPECT_EQ(xml.AnalyzeResponse_WSsetCTL(ws.c_str(), Len(ws)), 0);
}

TEST(SvcReply, VerifyReplyItems)
{
    // The plain text appears both as a PlainData element and as a plaindata item. The item wins,
    // and its fileName attribute is reported as pair 14.
    const std::string reply =
        "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><PlainData>X</PlainData>"
        "<Item name=\"plaindata\" fileName=\"doc.txt\">UExBSU4=</Item><Item name=\"digestdata\">DIG</Item>"
        "<Item name=\"signedTime\">T1</Item></R>";
    CQivoSocketXML xml;
    ReplyFieldTable table;
    int pos = -1, len = -1;
    ASSERT_EQ(xml.AnalyzeResponse_VerifySign(reply.c_str(), Len(reply), 5, table, &pos, &len, true), 0);
    EXPECT_EQ(Field(reply, pos, len), "UExBSU4=");
    EXPECT_EQ(Field(reply, table.PairOffset(14), table.PairLength(14)), "doc.txt");
    EXPECT_EQ(Field(reply, table.PairOffset(15), table.PairLength(15)), "T1");
    EXPECT_EQ(table.Selector(), -2);
    // The table is reused on purpose: with type 1 and a false flag, pairs 14 and 15 must come back
    // empty although the previous call filled them.
    ASSERT_EQ(xml.AnalyzeResponse_VerifySign(reply.c_str(), Len(reply), 1, table, &pos, &len, false), 0);
    EXPECT_EQ(table.Selector(), -3);
    EXPECT_EQ(table.PairLength(14), 0);
    EXPECT_EQ(table.PairLength(15), 0);

    const std::string only = "HTTP/1.1 200 OK\r\n\r\n<R status=\"true\"><PlainData>CIPHERPLAIN</PlainData></R>";
    // With no plaindata item in the reply, the PlainData element supplies the result.
    ASSERT_EQ(xml.AnalyzeResponse_VerifySign(only.c_str(), Len(only), 8, table, &pos, &len, false), 0);
    EXPECT_EQ(Field(only, pos, len), "CIPHERPLAIN");
}

TEST(BizReply, SignReplyFieldsAndBody)
{
    // The lower-case "dn" must be found like the upper-case names. SIGNEDDATE is also the start of
    // SIGNEDDATEMS, so a lookup has to match the whole name to keep pairs 21 and 22 apart. The
    // length 6 is exactly that of "RESULT".
    const std::string reply =
        "HTTP/1.1 200 OK\r\nerrorcode: 0\r\ndn: CN=Lower\r\nISSDN: CN=CA\r\nSN: 0A\r\nVERSION: 3\r\n"
        "NOTBEFORE: 2026\r\nDSCERT: MIIC\r\nSIGNEDDATE: 20261214\r\nSIGNEDDATEMS: 123\r\nPLAIN: pl\r\n"
        "TEMPFILENAME: tmp1\r\nContent-Length: 6\r\n\r\nRESULT";
    CQivoSocketXML xml;
    ResultLocator loc;
    loc.iRequestType = 106;
    ReplyFieldTable table;
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    ASSERT_EQ(xml.AnalyzeResponse_Sign_1(reply.c_str(), Len(reply), loc, table, message), 0);
    EXPECT_EQ(Field(reply, loc.iDataPos, loc.iDataLen), "RESULT");
    EXPECT_EQ(Field(reply, table.PairOffset(1), table.PairLength(1)), "CN=Lower");
    EXPECT_EQ(Field(reply, table.PairOffset(2), table.PairLength(2)), "CN=CA");
    EXPECT_EQ(Field(reply, table.PairOffset(3), table.PairLength(3)), "0A");
    EXPECT_EQ(Field(reply, table.PairOffset(4), table.PairLength(4)), "3");
    EXPECT_EQ(Field(reply, table.PairOffset(6), table.PairLength(6)), "2026");
    EXPECT_EQ(table.PairOffset(7), 0);  // no NOTAFTER header
    EXPECT_EQ(table.PairLength(7), 0);
    EXPECT_EQ(Field(reply, table.PairOffset(9), table.PairLength(9)), "MIIC");
    EXPECT_EQ(Field(reply, table.PairOffset(16), table.PairLength(16)), "pl");
    EXPECT_EQ(Field(reply, table.PairOffset(17), table.PairLength(17)), "tmp1");
    EXPECT_EQ(Field(reply, table.PairOffset(21), table.PairLength(21)), "20261214");
    EXPECT_EQ(Field(reply, table.PairOffset(22), table.PairLength(22)), "123");
    EXPECT_EQ(table.Selector(), -9);

    loc = ResultLocator();
    // For the same reply, type 1 leaves out the PLAIN header that type 106 reported, and the
    // selector changes from -9 to -3. The request type, not the headers present, decides which
    // fields are collected.
    loc.iRequestType = 1;
    ASSERT_EQ(xml.AnalyzeResponse_Sign_1(reply.c_str(), Len(reply), loc, table, message), 0);
    EXPECT_EQ(table.PairLength(16), 0);
    EXPECT_EQ(table.Selector(), -3);
}

TEST(BizReply, FailuresAndBodyBounds)
{
    CQivoSocketXML xml;
    ReplyFieldTable table;
    // This marker must survive both failures below, one from the errorcode header and one from the
    // HTTP status: the table is written only once the reply has been accepted.
    table[1] = 77;
    ResultLocator loc;
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    const std::string failed = "HTTP/1.1 200 OK\r\nerrorcode: 3A01\r\nerrormsg: 5a+G6ZKl6ZSZ\r\n\r\n";
    EXPECT_EQ(xml.AnalyzeResponse_Sign_1(failed.c_str(), Len(failed), loc, table, message), 0x3A01);
    EXPECT_STREQ(message, "\xe5\xaf\x86\xe9\x92\xa5\xe9\x94\x99");
    EXPECT_EQ(table[1], 77);
    const std::string status = "HTTP/1.1 500 Internal Server Error\r\n\r\n";
    EXPECT_EQ(xml.AnalyzeResponse_Sign_1(status.c_str(), Len(status), loc, table, message), 500);
    EXPECT_EQ(table[1], 77);

    const std::string noLength = "HTTP/1.1 200 OK\r\n\r\nBODY";
    ASSERT_EQ(xml.AnalyzeResponse_Sign_1(noLength.c_str(), Len(noLength), loc, table, message), 0);
    // A missing Content-Length is still a success, but the position and length are -1, so callers
    // must test them before cutting out a body.
    EXPECT_EQ(loc.iDataPos, -1);
    EXPECT_EQ(loc.iDataLen, -1);

    // Content-Length beyond what arrived: an error, never a range outside the reply.
    for (const char* len : {"5", "500", "9999999999", "-1", "x"}) {
        // BODY has 4 bytes, so "5" tests the limit by one. "9999999999" doesn't fit into 32 bits
        // and must not wrap into a plausible length; "-1" and "x" are no lengths at all.
        const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + len + "\r\n\r\nBODY";
        loc = ResultLocator();
        EXPECT_EQ(xml.AnalyzeResponse_Sign_1(reply.c_str(), Len(reply), loc, table, message), 3201) << len;
        int pos = 0, bodyLen = 0;
        EXPECT_EQ(xml.AnalyzeResponse_VerifySign_1(reply, Len(reply), 1, table, &pos, &bodyLen, false, message), 3201)
            << len;
    }
}

TEST(BizReply, VerifyReplySelector)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nDN: CN=V\r\nSIGNEDDATE: D\r\nContent-Length: 2\r\n\r\nOK";
    CQivoSocketXML xml;
    ReplyFieldTable table;
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    int pos = 0, len = 0;
    // Reply and type stay the same in both calls, so the flag alone moves the selector from -2 to
    // -3.
    ASSERT_EQ(xml.AnalyzeResponse_VerifySign_1(reply, Len(reply), 2, table, &pos, &len, true, message), 0);
    EXPECT_EQ(Field(reply, pos, len), "OK");
    EXPECT_EQ(Field(reply, table.PairOffset(1), table.PairLength(1)), "CN=V");
    EXPECT_EQ(Field(reply, table.PairOffset(21), table.PairLength(21)), "D");
    EXPECT_EQ(table.Selector(), -2);
    ASSERT_EQ(xml.AnalyzeResponse_VerifySign_1(reply, Len(reply), 2, table, &pos, &len, false, message), 0);
    EXPECT_EQ(table.Selector(), -3);
    EXPECT_EQ(xml.AnalyzeResponse_VerifySign_1(std::string(), 0, 2, table, &pos, &len, false, message), 3001);
}

TEST(BizReply, FieldTableLookups)
{
    CQivoSocketXML xml;
    const std::string upper = "HTTP/1.1 200 OK\r\nDN: \r\nP10INFOBASE64: QUJD\r\n\r\n";
    int off = 0, len = 7;
    EXPECT_EQ(xml.GetReplyField(upper.c_str(), -1, 0, &off, &len, Len(upper)), 0);
    // An empty header still has a real offset with length 0. That differs from a missing one,
    // which the sign reply test sees as offset 0 and length 0.
    EXPECT_GT(off, 0);
    EXPECT_EQ(len, 0);  // present but empty
    // The key includes the preceding line break and the colon, so it can match only a complete
    // header name at the start of a line.
    EXPECT_EQ(xml.FindHeaderValue(upper.c_str(), "\r\nP10INFOBASE64: ", "\r\n", &off, &len, Len(upper)), 0);
    EXPECT_EQ(Field(upper, off, len), "QUJD");
    // 3001 refuses a selector and index that name no field. Valid indexes need not run on from 0:
    // selector -3 refuses 9 but accepts 10.
    EXPECT_EQ(xml.GetReplyField(upper.c_str(), -2, 5, &off, &len, Len(upper)), 3001);
    EXPECT_EQ(xml.GetReplyField(upper.c_str(), -3, 9, &off, &len, Len(upper)), 3001);
    EXPECT_EQ(xml.GetReplyField(upper.c_str(), -3, 10, &off, &len, Len(upper)), 0);
    EXPECT_EQ(xml.GetReplyField(upper.c_str(), -7, 1, &off, &len, Len(upper)), 0);
}
