/*
 * Splits the device filter string and its ID lists into fixed-size text fields. One helper cuts
 * the text at a separator, another copies each piece into a 64-byte buffer, where a long piece is
 * shortened and still terminated.
 */
#include "skf_hid/device/device_filter.h"

#include <cstring>
#include <string>
#include <vector>

namespace skf {
namespace {

constexpr size_t kFilterLimit = 1023;

void copy_field(char* out, const std::string& text) {
    std::strncpy(out, text.c_str(), kFilterFieldSize - 1);
    out[kFilterFieldSize - 1] = '\0';
}

std::string without_leading_blanks(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// What follows the last allowed part is dropped: "a,b,c,d" with limit 3 gives a, b and c, not
// "c,d".
std::vector<std::string> split(const std::string& text, char separator, size_t limit) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < limit) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool parse_filter(const char* filter, device_filter_fields* fields) {
    *fields = device_filter_fields{};
    std::string text(filter ? filter : "");
    if (text.size() > kFilterLimit) text.resize(kFilterLimit);
    std::vector<std::string> parts = split(text, ',', 3);
    if (parts.size() < 2) return false;
    // Two fields keep their blanks: "w, x" gives " x" as the second field, while "w, x,y" gives
    // "x".
    if (parts.size() == 3)
        for (std::string& part : parts) part = without_leading_blanks(part);
    copy_field(fields->product_word, parts[0]);
    copy_field(fields->storage_ids, parts[1]);
    if (parts.size() == 3) copy_field(fields->hid_ids, parts[2]);
    return true;
}

// The count is at least 1, because a null or empty list still gives one empty entry.
size_t split_ids(const char* list, char entries[kMaxHidIds][kFilterFieldSize]) {
    std::vector<std::string> parts = split(list ? list : "", '|', kMaxHidIds);
    for (size_t i = 0; i < parts.size(); ++i) copy_field(entries[i], parts[i]);
    return parts.size();
}

}  // namespace skf
