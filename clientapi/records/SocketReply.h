// The received reply and where its result lies inside it.
#pragma once

#include <cstdio>
#include <string>

struct SocketReply
{
    bool bParseExtraItem = false;   // locate the plain data's file name too
    bool bVerifyReply = false;      // 1 after a verify-side request
    int iRequestType = -1;          // -1: no reply yet
    int strMemoryBufferLength = 0;  // received length
    int iDataPos = 0;               // result offset inside strMemoryBuffer
    int iDataLen = 0;               // result length
    int iPartPos = 0;               // second result (time-stamp serial id)
    int iPartLen = 0;
    FILE* pResultFile = nullptr;    // open result file, not owned by the record
    std::string strResultFileName;
    std::string strMemoryBuffer;    // the whole reply, head included

    // The result bytes, or an empty view when the located range does not fit the buffer.
    std::string Result() const;
    // True when [pos, pos + len) lies inside the received buffer.
    bool RangeFits(int pos, int len) const;
};
