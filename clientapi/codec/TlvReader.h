// Reader of one DER tag and length.
#pragma once

#include "platform/types.h"

#include <cstdint>

#define TLV_E_INVALID 0xE0000003u  // null input, tag outside the accepted set, too many length bytes
#define TLV_E_SHORT 0xE0000083u    // input too short for the tag, the length byte or the length bytes

struct TlvTagLength {
    int iType;                // the tag byte
    int iHeaderLen;           // 2, or 2 plus the number of length bytes
    uint64_t ullValueLen;     // length of the value
};

class CTlvReader {
public:
    // Returns 0, TLV_E_INVALID or TLV_E_SHORT. Never reads past iCount bytes.
    unsigned int ReadTagLength(const BYTE* pbData, int iCount, TlvTagLength* pTlv) const;
};
