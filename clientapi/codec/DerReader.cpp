/*
 * Offers two lookups to parsers of DER data: ReadTlv splits off one item header and hands out a
 * heap copy of what follows, and AlgorithmNameFromOid maps identifier bytes to a name through a
 * constant table. ReadTlv leaves the parsing and bounds checks to der::ReadItem and adds only the
 * copy and the optional outputs.
 */
#include "clientapi/codec/DerReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The content array is zero-filled past length, so length decides how many bytes count.
struct OidName {
    BYTE content[12];
    int length;
    const char* name;
};

// Content bytes of the object identifiers the parsers name.
const OidName kAlgorithms[] = {
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11}, 8, "SM3"},              // 1.2.156.10197.1.401
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x01}, 9, "SM3"},        // 1.2.156.10197.1.401.1
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x02}, 9, "SM3"},        // 1.2.156.10197.1.401.2
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01}, 9, "SM2-SIGN"},   // 1.2.156.10197.1.301.1
    {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03}, 9, "SM2-EVP"},    // 1.2.156.10197.1.301.3
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9, "RSA"},        // 1.2.840.113549.1.1.1
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, "SHA1"},                               // 1.3.14.3.2.26
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, "SHA256"},     // 2.16.840.1.101.3.4.2.1
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, "SHA224"},     // 2.16.840.1.101.3.4.2.4
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, "SHA384"},     // 2.16.840.1.101.3.4.2.2
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, "SHA512"},     // 2.16.840.1.101.3.4.2.3
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 8, "MD5"},              // 1.2.840.113549.2.5
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}, 8, "MD2"},              // 1.2.840.113549.2.2
    {{0x2B, 0x65, 0x70}, 3, nullptr},                                          // 1.3.101.112: known, no name
};

}  // namespace

// The remainder covers the value and any items after it, so a caller can step inside the value or
// past it by *piValueLen. For 30 01 05 FF the remainder is 05 FF, its length 2 and the value
// length 1. Any output pointer may be null, and on failure no output is written.
int ReadTlv(const BYTE* pbData, int iCount, BYTE byExpectedTag, BYTE** ppbRemainder, int* piRemainderLen,
            int* piValueLen, int* piHeaderLen)
{
    der::Item item;
    int r = der::ReadItem(pbData, iCount, byExpectedTag, &item);
    if (r != 0)
        return r;
    int rest = iCount - item.iHeaderLen;
    BYTE* copy = nullptr;
    if (rest > 0) {
        copy = static_cast<BYTE*>(malloc(static_cast<size_t>(rest)));
        if (!copy)
            return DER_E_MEMORY;
        memcpy(copy, item.pbValue, static_cast<size_t>(rest));
    }
    if (ppbRemainder)
        *ppbRemainder = copy;
    else
        free(copy);
    if (piRemainderLen)
        *piRemainderLen = rest;
    if (piValueLen)
        *piValueLen = item.iValueLen;
    if (piHeaderLen)
        *piHeaderLen = item.iHeaderLen;
    return 0;
}

int AlgorithmNameFromOid(const BYTE* pbOid, int iOidLen, const char** ppszName)
{
    // Cleared before any check, so a failed lookup never leaves an old name behind.
    if (ppszName)
        *ppszName = nullptr;
    if (!pbOid || iOidLen <= 0)
        return DER_E_ALGORITHM;
    for (const OidName& row : kAlgorithms) {
        // Comparing lengths first keeps the 8-byte SM3 identifier apart from the 9-byte ones that
        // begin with it, and keeps memcmp inside the 12-byte array.
        if (row.length == iOidLen && memcmp(row.content, pbOid, static_cast<size_t>(iOidLen)) == 0) {
            if (ppszName)
                *ppszName = row.name;
            return 0;
        }
    }
    return DER_E_ALGORITHM;
}
