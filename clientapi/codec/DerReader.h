// DER walker of the PKCS#7 and time-stamp parsers: one tag-length-value item at a time.
#pragma once

#include "clientapi/codec/DerCursor.h"

// Reads the item at pbData (iCount bytes), whose first byte must be byExpectedTag.
// *ppbRemainder receives a malloc'd copy of every byte from the value to the end of the input (null
// when nothing follows the header); the caller frees it. Long-form length bytes must lie inside the input.
int ReadTlv(const BYTE* pbData, int iCount, BYTE byExpectedTag, BYTE** ppbRemainder, int* piRemainderLen,
            int* piValueLen, int* piHeaderLen);

// Name of a digest or signature algorithm from the content bytes of its object identifier.
// 0 with *ppszName set, 0 with null for 1.3.101.112, DER_E_ALGORITHM for anything else.
int AlgorithmNameFromOid(const BYTE* pbOid, int iOidLen, const char** ppszName);
