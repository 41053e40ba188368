/*
 * Decodes the tag and length at the start of a DER element and fills the caller's record only on
 * success. The stated value length is not compared with iCount, so a caller must do that before
 * reading the value.
 */
#include "clientapi/codec/TlvReader.h"

namespace {

// INTEGER .. BMPString, SEQUENCE, SET and the context tags [0] [1] primitive, [0] [1] [2] constructed.
const BYTE kAcceptedTags[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x12, 0x13, 0x17, 0x1E,
                              0x30, 0x31, 0x80, 0x81, 0xA0, 0xA1, 0xA2};
const int kMaxLengthBytes = 8;  // what the 64-bit value length holds

bool Accepted(BYTE tag)
{
    for (BYTE t : kAcceptedTags)
        if (t == tag)
            return true;
    return false;
}

}  // namespace

unsigned int CTlvReader::ReadTagLength(const BYTE* pbData, int iCount, TlvTagLength* pTlv) const
{
    if (!pbData || !pTlv)
        return TLV_E_INVALID;
    if (iCount < 2)
        return TLV_E_SHORT;
    if (!Accepted(pbData[0]))
        return TLV_E_INVALID;
    BYTE b = pbData[1];
    if (b < 0x80) {
        pTlv->iType = pbData[0];
        pTlv->iHeaderLen = 2;
        pTlv->ullValueLen = b;
        return 0;
    }
    int n = b - 0x80;
    if (n > kMaxLengthBytes)
        return TLV_E_INVALID;
    if (iCount - 2 < n)
        return TLV_E_SHORT;
    uint64_t length = 0;
    // The length bytes are big-endian: 30 82 01 0A has n = 2 and gives length 0x010A = 266 with a
    // header of 4.
    for (int i = 0; i < n; ++i)
        length = (length << 8) | pbData[2 + i];
    pTlv->iType = pbData[0];
    pTlv->iHeaderLen = n + 2;
    pTlv->ullValueLen = length;
    return 0;
}
