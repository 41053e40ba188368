/*
 * Checks the plain records that carry requests, replies and settings between the other parts of
 * the client. New records must start empty, and copies must keep binary replies whole and stay
 * independent of their source. A reply's result is a range inside its buffer and reads as empty
 * when the range doesn't fit. The field table stores offset and length pairs in one flat array,
 * reachable by pair or by index.
 */
#include <gtest/gtest.h>

#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/records/VerifyRequestInfo.h"

TEST(Records, NewRecordsAreEmpty)
{
    SocketReply reply;
    EXPECT_EQ(reply.iRequestType, -1);
    EXPECT_TRUE(reply.strMemoryBuffer.empty());
    EXPECT_EQ(reply.Result().size(), 0u);

    SignRequestInfo sign;
    EXPECT_EQ(sign.iRequestType, 0);
    EXPECT_EQ(sign.pbData, nullptr);
    EXPECT_TRUE(sign.strParam.empty());
    VerifyRequestInfo verify;
    EXPECT_EQ(verify.pbSignData, nullptr);
    SocketRequest request;
    EXPECT_EQ(request.lDataSize, 0);

    ConfigInfo config;
    EXPECT_EQ(config.m_pszFileName, nullptr);
    EXPECT_EQ(config.mstResponse.iRequestType, -1);
    for (int i = 0; i < ReplyFieldTable::kEntries; ++i)
        EXPECT_EQ(config.m_ReplyFieldTable[i], 0);
}

TEST(Records, ConfigCopyKeepsBinaryReplyAndIsIndependent)
{
    // Holds zero bytes on purpose: a copy made through a C string would stop at the first one. The
    // size leaves out the literal's own terminator.
    static const char kReply[] = "HTTP/1.1 200 OK\r\n\r\n\0\x01\xff\0tail";
    std::string binary(kReply, sizeof(kReply) - 1);
    ConfigInfo source;
    source.mstResponse.strMemoryBuffer = binary;
    source.mstResponse.strMemoryBufferLength = static_cast<int>(binary.size());
    // Pair n lies at indexes 2n-1 and 2n, so the offset of pair 9 is entry 17 and the length of
    // pair 22 is entry 44.
    source.m_ReplyFieldTable.PairOffset(9) = 17;
    source.m_ReplyFieldTable.PairLength(22) = 5;
    source.m_strErrorMsg = "server text";
    // Too large for 32 bits, so a narrowing copy would show.
    source.m_llFileSize = 5000000000LL;

    {
        // The copy is changed and then destroyed before the source is checked again, which would
        // expose shared storage.
        ConfigInfo copy(source);
        EXPECT_EQ(copy.mstResponse.strMemoryBuffer, binary);
        EXPECT_EQ(copy.mstResponse.strMemoryBuffer.size(), sizeof(kReply) - 1);
        EXPECT_EQ(copy.m_ReplyFieldTable[17], 17);
        EXPECT_EQ(copy.m_ReplyFieldTable[44], 5);
        EXPECT_EQ(copy.m_llFileSize, 5000000000LL);
        copy.m_strErrorMsg = "changed";
        copy.mstResponse.strMemoryBuffer[0] = 'X';
    }
    EXPECT_EQ(source.m_strErrorMsg, "server text");
    EXPECT_EQ(source.mstResponse.strMemoryBuffer, binary);

    SocketReply assigned;
    assigned = source.mstResponse;
    EXPECT_EQ(assigned.strMemoryBuffer, binary);
}

TEST(Records, ReplyResultRefusesRangesOutsideTheBuffer)
{
    SocketReply reply;
    reply.strMemoryBuffer = "0123456789";
    reply.iDataPos = 2;
    reply.iDataLen = 3;
    EXPECT_EQ(reply.Result(), "234");
    // 2 + 9 = 11 runs past the ten bytes; the result is empty, not cut short.
    reply.iDataLen = 9;
    EXPECT_EQ(reply.Result(), "");
    reply.iDataPos = -1;
    reply.iDataLen = 1;
    EXPECT_EQ(reply.Result(), "");
    reply.iDataPos = 0;
    reply.iDataLen = -5;
    EXPECT_EQ(reply.Result(), "");
}

TEST(Records, ReplyFieldTablePairs)
{
    ReplyFieldTable table;
    table.PairOffset(1) = 10;
    table.PairLength(1) = 4;
    table.PairOffset(22) = 99;
    EXPECT_EQ(table[1], 10);
    EXPECT_EQ(table[2], 4);
    EXPECT_EQ(table[43], 99);
    // Clear must reset the selector as well as the entries.
    table.SetSelector(-3);
    table.Clear();
    EXPECT_EQ(table.Selector(), 0);
    EXPECT_EQ(table[43], 0);
}
