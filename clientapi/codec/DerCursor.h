// Read position inside a DER item, and the one-item reader under it.
#pragma once

#include "platform/types.h"

#define DER_E_SHORT static_cast<int>(0xA2A0003Cu)        // fewer than 2 bytes where an item must start
#define DER_E_TAG static_cast<int>(0xA2A0003Bu)          // the item's tag is not the expected one
#define DER_E_OVERRUN static_cast<int>(0xA2A0003Du)      // header or value run past the end of the input
#define DER_E_MEMORY static_cast<int>(0xA2A00002u)       // no memory, or a library decoder refused the item
#define DER_E_ALGORITHM static_cast<int>(0xA2A0001Bu)    // digest or signature algorithm not in the table
#define DER_E_NOT_SIGNED static_cast<int>(0xA2A00038u)   // content type is not a signed-data type
#define DER_E_CERTIFICATE static_cast<int>(0xA2A00501u)  // the certificates item is not an X.509 certificate
#define DER_E_TS_STATUS static_cast<int>(0x4000000u)     // time-stamp status neither granted nor granted with modifications

namespace der {

// One item located in its input, without a copy.
struct Item {
    const BYTE* pbValue;
    int iValueLen;
    int iHeaderLen;
    int iTotalLen;
};

// Reads one item with the ReadTlv rules, without copying.
int ReadItem(const BYTE* pbData, int iCount, BYTE byExpectedTag, Item* pItem);

// A read position inside an enclosing item.
class Cursor {
public:
    Cursor() : m_p(nullptr), m_iLeft(0) {}
    Cursor(const BYTE* p, int iLeft) : m_p(p), m_iLeft(iLeft < 0 ? 0 : iLeft) {}

    const BYTE* Data() const { return m_p; }
    int Left() const { return m_iLeft; }

    // Reads the next item and moves past it.
    int Take(BYTE byTag, Item* pItem);
    // Moves past the next item and gives a cursor over its value.
    int Enter(BYTE byTag, Cursor* pInner);
    // Moves past the next item.
    int Skip(BYTE byTag);
    // As Take, but a different tag leaves the cursor alone and sets *pbPresent to false.
    int TakeOptional(BYTE byTag, Item* pItem, bool* pbPresent);
    // Moves past n bytes (at most what is left); DER_E_OVERRUN when fewer remain.
    int Advance(int n);

private:
    const BYTE* m_p;
    int m_iLeft;
};

}  // namespace der
