/*
 * Locates DER items in a caller's buffer by pointer and length, copying nothing, so the buffer
 * must outlive each Item and Cursor. ReadItem does the parsing and bounds checks; the Cursor
 * methods build on it and move only after it succeeds, so a failed read can be retried with
 * another tag.
 */
#include "clientapi/codec/DerCursor.h"

#include <cstdint>

namespace der {

int ReadItem(const BYTE* pbData, int iCount, BYTE byExpectedTag, Item* pItem)
{
    if (!pbData || iCount < 2)
        return DER_E_SHORT;
    if (pbData[0] != byExpectedTag)
        return DER_E_TAG;
    uint64_t valueLen = 0;
    int headerLen = 2;
    BYTE b = pbData[1];
    if (b < 0x80) {
        valueLen = b;
    } else {
        // Long form: the low bits count the length bytes that follow. 82 01 00 gives n = 2, a
        // header of 4 bytes and a value of 256.
        int n = b & 0x0F;
        headerLen = n + 2;
        if (headerLen > iCount)
            return DER_E_OVERRUN;
        if (n >= 1 && n <= 7)
            for (int i = 0; i < n; ++i)
                valueLen = (valueLen << 8) | pbData[2 + i];
    }
    // Added in 64 bits, so a huge length can't wrap; passing this check also makes the int casts
    // below lossless.
    if (static_cast<uint64_t>(headerLen) + valueLen > static_cast<uint64_t>(iCount))
        return DER_E_OVERRUN;
    pItem->pbValue = pbData + headerLen;
    pItem->iValueLen = static_cast<int>(valueLen);
    pItem->iHeaderLen = headerLen;
    pItem->iTotalLen = headerLen + static_cast<int>(valueLen);
    return 0;
}

int Cursor::Take(BYTE byTag, Item* pItem)
{
    int r = ReadItem(m_p, m_iLeft, byTag, pItem);
    if (r != 0)
        return r;
    m_p += pItem->iTotalLen;
    m_iLeft -= pItem->iTotalLen;
    return 0;
}

int Cursor::Enter(BYTE byTag, Cursor* pInner)
{
    Item item;
    int r = Take(byTag, &item);
    if (r != 0)
        return r;
    *pInner = Cursor(item.pbValue, item.iValueLen);
    return 0;
}

int Cursor::Skip(BYTE byTag)
{
    Item item;
    return Take(byTag, &item);
}

int Cursor::TakeOptional(BYTE byTag, Item* pItem, bool* pbPresent)
{
    int r = ReadItem(m_p, m_iLeft, byTag, pItem);
    *pbPresent = false;
    // Only a different tag means absent; a truncated item is still an error.
    if (r == DER_E_TAG)
        return 0;
    if (r != 0)
        return r;
    m_p += pItem->iTotalLen;
    m_iLeft -= pItem->iTotalLen;
    *pbPresent = true;
    return 0;
}

int Cursor::Advance(int n)
{
    if (n < 0 || n > m_iLeft)
        return DER_E_OVERRUN;
    m_p += n;
    m_iLeft -= n;
    return 0;
}

}  // namespace der
