/*
 * Cuts a text into owned copies of its parts by skipping each run of delimiters and copying up to
 * the next one, so "a,,b" cut at "," gives "a" and "b".
 */
#include "clientapi/codec/messages/SplitString.h"

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos)
            end = text.size();
        pieces.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return pieces;
}
