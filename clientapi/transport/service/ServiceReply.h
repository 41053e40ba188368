// Reply rules shared by the service clients: the re-wrap of signed data, in-place Base64 results,
// the two copy-out rules and the located reply items.
#pragma once

#include <string>

#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SocketReply.h"
#include "platform/types.h"

class ServiceReply
{
public:
    // Breaks the "<DSignData>" content into 64-character lines; a reply without it stays as it is.
    static void RewrapSignedData(SocketReply& reply);
    // Decodes the Base64 text at [pos, pos + *len) in place; *len becomes the decoded length.
    static bool DecodeInPlace(SocketReply& reply, int pos, int* len);
    // Lenient rule: a capacity of 0 is a length query; a smaller capacity gives 3106.
    static int CopyLenient(const char* data, int len, BYTE* out, int* outLen);
    // Strict rule: any capacity below the result gives 3106.
    static int CopyStrict(const char* data, int len, BYTE* out, int* outLen);
    // The located result of the reply, or null when its range does not fit the reply.
    static const char* ResultBytes(const SocketReply& reply);
    // One located reply field (items 0-14, 100; -1 asks for nothing), by the pairs of the record.
    static int GetResultItem(const ConfigInfo& record, const SocketReply& reply, int item, BYTE* itemBuf,
                             int* itemLen, const QivoFileText& text);
    // Base64 text without line breaks.
    static std::string Base64Text(const BYTE* data, int len);
    // Reads a decimal result text: 1 gives 0, any other number itself, no number 0.
    static int ValidationCode(const char* data, int len);
};
