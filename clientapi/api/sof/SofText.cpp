/*
 * Converts between C strings or raw bytes and the standard containers, and hands finished answers
 * back through C-style output pointers. An answer leaves in one of two ways: Deliver allocates a
 * block for the caller, while CopyOut fills a buffer the caller already owns. No state is kept
 * between calls.
 */
#include "clientapi/api/sof/SofText.h"

#include <cstdlib>
#include <cstring>

#include "clientapi/codec/Base64.h"
#include "clientapi/codec/Sha1.h"

namespace softext {

int Length(const char* text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

bool ItemText(int value, std::string& text)
{
    text = std::to_string(value);
    // A minus sign counts as a character: -999999 passes, -1000000 does not. The text is filled in
    // either way.
    return text.size() <= 7;
}

bool DecodeCopy(const char* text, std::vector<BYTE>& bytes)
{
    bytes.clear();
    if (!text)
        return false;
    const int len = Length(text);
    int size = Base64DecodedLength(len);
    if (size <= 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    // size goes in as the room available and comes back as the number of bytes written, hence the
    // second resize, which drops the surplus.
    if (!Base64DecodeBuffer(text, len, bytes.data(), &size) || size <= 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    return true;
}

std::string Encode(const BYTE* data, size_t len)
{
    if (!data || len == 0)
        return std::string();
    const int flags = BASE64_FLAG_NOCRLF;
    int size = Base64EncodedLength(static_cast<int>(len), flags);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    if (!Base64EncodeBuffer(data, static_cast<int>(len), &text[0], &size, flags, 0))
        return std::string();
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string Sha1(const char* data, int len)
{
    SHA1Context ctx;
    Sha1Init(&ctx);
    // Null data is hashed as empty input, whatever len says.
    Sha1Update(&ctx, reinterpret_cast<const BYTE*>(data ? data : ""), static_cast<unsigned int>(data ? len : 0));
    Sha1Final(&ctx);
    return std::string(reinterpret_cast<const char*>(ctx.buffer), 20);
}

bool Deliver(const std::string& text, char** answer, int* answerLen)
{
    if (answer) {
        // The extra zeroed byte is the terminator, so an empty answer still yields a one-byte
        // block rather than null.
        char* block = static_cast<char*>(std::calloc(text.size() + 1, 1));
        if (!block)
            return false;
        if (!text.empty())
            std::memcpy(block, text.data(), text.size());
        *answer = block;
    }
    if (answerLen)
        *answerLen = static_cast<int>(text.size());
    return true;
}

int CopyOut(const std::string& text, char* out, int* outLen)
{
    if (!outLen)
        return kBadArgument;
    const int size = static_cast<int>(text.size());
    // With a 10-byte answer and *outLen of 4, nothing is copied and *outLen becomes 10, so the
    // caller can retry with enough room.
    if (out && *outLen < size) {
        *outLen = size;
        return kShortBuffer;
    }
    if (out && size > 0)
        std::memcpy(out, text.data(), text.size());
    *outLen = size;
    return 0;
}

}  // namespace softext
