// Bounded view of a received reply and the searches the parsers run on it.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace ReplyText {

const size_t npos = std::string_view::npos;

// The received bytes; a null reply or a negative length gives an empty view.
inline std::string_view View(const char* reply, int receiveLen)
{
    if (!reply || receiveLen <= 0)
        return std::string_view();
    return std::string_view(reply, static_cast<size_t>(receiveLen));
}

// The text between from and the next occurrence of endMark; false when endMark is absent.
inline bool ValueUpTo(std::string_view text, size_t from, std::string_view endMark, std::string& value)
{
    if (from > text.size())
        return false;
    size_t end = text.find(endMark, from);
    if (end == npos)
        return false;
    value.assign(text.substr(from, end - from));
    return true;
}

}  // namespace ReplyText
