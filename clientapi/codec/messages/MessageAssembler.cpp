/*
 * Collects the parts of a message in call order and writes them behind a head into one buffer.
 * Length computes the exact size from the parts; Finish allocates it once and then moves a write
 * pointer through it, so both must agree on the size of each kind of part. Empty parts are dropped
 * when added.
 */
#include "clientapi/codec/messages/MessageAssembler.h"

#include <climits>
#include <cstring>

#include "clientapi/codec/Base64.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/records/QivoResultCodes.h"

void MessageAssembler::Text(std::string s)
{
    if (!s.empty())
        m_parts.push_back({Kind::Text, std::move(s), nullptr, 0});
}

void MessageAssembler::Raw(const void* p, size_t n)
{
    if (p && n)
        m_parts.push_back({Kind::Raw, std::string(), static_cast<const BYTE*>(p), n});
}

void MessageAssembler::Base64(const void* p, size_t n)
{
    if (p && n)
        m_parts.push_back({Kind::Base64, std::string(), static_cast<const BYTE*>(p), n});
}

void MessageAssembler::Zeros(size_t n)
{
    if (n)
        m_parts.push_back({Kind::Zeros, std::string(), nullptr, n});
}

size_t MessageAssembler::Length() const
{
    size_t total = 0;
    for (const Part& part : m_parts) {
        switch (part.kind) {
        case Kind::Text: total += part.text.size(); break;
        case Kind::Base64: total += MessageText::Base64Length(part.n); break;
        default: total += part.n; break;
        }
    }
    return total;
}

int MessageAssembler::Finish(const std::string& head, MessageBuffer& out) const
{
    const size_t total = head.size() + Length();
    // Staying below INT_MAX lets a part's Base64 length plus one fit the encoder's int. On this
    // return out still holds its former message, while a failed allocation leaves it empty.
    if (total >= static_cast<size_t>(INT_MAX))
        return QIVO_ERR_PARAM;
    if (!out.Allocate(total))
        return QIVO_ERR_MEMORY;
    char* dst = out.Get();
    std::memcpy(dst, head.data(), head.size());
    dst += head.size();
    for (const Part& part : m_parts) {
        switch (part.kind) {
        case Kind::Text:
            std::memcpy(dst, part.text.data(), part.text.size());
            dst += part.text.size();
            break;
        case Kind::Raw:
            std::memcpy(dst, part.p, part.n);
            dst += part.n;
            break;
        case Kind::Zeros:
            dst += part.n;  // the array is zero-filled
            break;
        case Kind::Base64: {
            // The encoder's terminating zero lands on the next part's first byte or on the final zero.
            int cap = static_cast<int>(MessageText::Base64Length(part.n)) + 1;
            // cap goes in as the room with the zero and comes back as the characters written: 4
            // bytes give room 9 and move dst by 8.
            if (!Base64EncodeBuffer(part.p, static_cast<int>(part.n), dst, &cap, BASE64_FLAG_NOCRLF, 1)) {
                // No half-written message is left for the caller.
                out.Reset();
                return QIVO_ERR_BASE64_ENCODE;
            }
            dst += cap;
            break;
        }
        }
    }
    return QIVO_OK;
}
