/*
 * Decodes the tag byte and the length bytes of a DER element without touching its content. Read
 * checks the tag first, then takes the short or the long length form, and sets the header and
 * content lengths only on success.
 */
#include "clientapi/client/DerHeader.h"

#include <cstring>

namespace {

const unsigned char kKnownTags[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x12, 0x13, 0x17,
                                    0x1E, 0x30, 0x31, 0x80, 0x81, 0xA0, 0xA1, 0xA2};

}  // namespace

int DerHeader::CheckTag(unsigned char tag, DerHeader* out)
{
    if (!std::memchr(kKnownTags, tag, sizeof(kKnownTags)))
        return 3001;
    if (out)
        out->iTag = tag;
    return 0;
}

int DerHeader::Read(const unsigned char* bytes, long long available, DerHeader* out)
{
    if (!bytes || !out)
        return 3001;
    if (available < 2)
        return 3908;
    // The tag is stored here, so iTag may be new even when the length part then fails.
    const int rc = CheckTag(bytes[0], out);
    if (rc != 0)
        return rc;
    const unsigned char first = bytes[1];
    if (first < 0x80) {
        out->iHeaderLen = 2;
        out->llContentLen = first;
        return 0;
    }
    // Long form: 0x82 0x01 0x00 gives n = 2, a content length of 256 and a header of 4 bytes.
    const int n = first - 0x80;
    if (n > 8)
        return 3001;
    if (available < 2 + n)
        return 3908;
    unsigned long long length = 0;
    for (int i = 0; i < n; ++i) {
        // Tested before the shift, so that no high bits are lost.
        if (length >> 54)
            return 3001;
        length = (length << 8) | bytes[2 + i];
    }
    if (length >> 62)
        return 3001;
    out->iHeaderLen = n + 2;
    out->llContentLen = static_cast<long long>(length);
    return 0;
}
