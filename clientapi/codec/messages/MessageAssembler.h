// Builds one message from its parts with a single allocation, each part copied once.
#pragma once

#include <string>
#include <vector>

#include "clientapi/codec/messages/MessageBuffer.h"
#include "platform/types.h"

class MessageAssembler
{
public:
    // Text copied as it is.
    void Text(std::string s);
    // Bytes copied as they are (not owned; valid until Finish).
    void Raw(const void* p, size_t n);
    // Bytes written as their one-line padded Base64 form.
    void Base64(const void* p, size_t n);
    // n zero bytes.
    void Zeros(size_t n);

    size_t Length() const;
    // Writes head + parts into out; 3002 when allocation fails, 3001 when the total is too big.
    int Finish(const std::string& head, MessageBuffer& out) const;

private:
    enum class Kind { Text, Raw, Base64, Zeros };
    struct Part {
        Kind kind;
        std::string text;
        const BYTE* p;
        size_t n;
    };
    std::vector<Part> m_parts;
};
