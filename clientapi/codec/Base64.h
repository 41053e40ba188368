// The client library's Base64 codec (RFC 4648 alphabet) over caller buffers.
#pragma once

#include "platform/types.h"

// Encoder flags, combinable.
enum {
    BASE64_FLAG_NOPAD = 1,   // no "=" padding
    BASE64_FLAG_NOCRLF = 2,  // one line, no line breaks
    BASE64_FLAG_LF = 4,      // line breaks are LF alone
};

// 6-bit value of an alphabet character, -1 for anything else ("=" and bytes 0x80-0xFF included).
int Base64CharValue(char ch);

// Output capacity Base64EncodeBuffer needs for n input bytes (the text, without the zero byte).
int Base64EncodedLength(int nSrcLen, int dwFlags);

// Upper bound of the decoded size of a text of n characters.
int Base64DecodedLength(int nSrcLen);

// Encodes nSrcLen bytes; *pnDestLen is the capacity in and the text length out.
// The output area must hold one more byte for the terminating zero.
// False on a null argument or a capacity below Base64EncodedLength.
bool Base64EncodeBuffer(const BYTE* pbSrcData, int nSrcLen, char* szDest, int* pnDestLen, int dwFlags,
                        int iTrim);

// Decodes a text, skipping every non-alphabet character and never reading past nSrcLen.
// pbDest null counts only. *pnDestLen is the capacity in and the decoded length out (also when short).
// True only when the whole result was written.
bool Base64DecodeBuffer(const char* szSrc, int nSrcLen, BYTE* pbDest, int* pnDestLen);
