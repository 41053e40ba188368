/*
 * Decides whether a device notification concerns the devices a filter names, and gives the window
 * message to post for it, or 0. The filter is split into fields, the interface name is
 * lower-cased, and the fields are sought inside it, whole or entry by entry. The filter keeps its
 * case, so an entry with a capital letter finds nothing.
 */
#include "skf_hid/device/device_event_match.h"

#include <cctype>
#include <string>

#include "skf/device/device_events.h"

namespace skf {
namespace {

constexpr size_t kFieldLimit = 63;

std::string cut(const char* text) { return std::string(text).substr(0, kFieldLimit); }

// find reports an empty part in every name, so an empty field has to be ruled out first.
bool contains(const std::string& name, const std::string& part) {
    return !part.empty() && name.find(part) != std::string::npos;
}

std::string lower(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

int32_t match_any_id(const char* name, const char* list) {
    const std::string text(name ? name : "");
    const std::string entries(list ? list : "");
    size_t start = 0;
    for (int32_t index = 0;; ++index) {
        const size_t end = entries.find('|', start);
        const std::string entry =
            entries.substr(start, end == std::string::npos ? std::string::npos : end - start).substr(0, kFieldLimit);
        // An empty entry would be found in any text. In "ab||cd" the search therefore ends at
        // index 1 and cd is not tried.
        if (entry.empty()) return -1;
        if (text.find(entry) != std::string::npos) return index;
        if (end == std::string::npos) return -1;
        start = end + 1;
    }
}

uint32_t match_device_event(uint32_t event, const char* filter, const char* name) {
    char first[256] = {}, second[256] = {}, third[1024] = {};
    if (split_device_filter(filter, first, second, third) != 0 || third[0] == '\0') return 0;
    const std::string word = cut(first), ids = cut(second), more_ids = cut(third);
    const bool any = ids == "*" || more_ids == "*";
    const std::string lowered = lower(name);
    if (event == kDeviceArrival) {
        // Field 2 is tried whole and by entry: "vid_1|vid_2" is not in a name that holds just
        // vid_2, but its entry 1 is.
        const bool hit = any || contains(lowered, word) || contains(lowered, ids) ||
                         match_any_id(lowered.c_str(), ids.c_str()) >= 0 ||
                         match_any_id(lowered.c_str(), more_ids.c_str()) >= 0;
        return hit ? kDeviceArrivedMessage : 0;
    }
    if (event == kDeviceRemoveComplete) {
        const bool hit = any || contains(lowered, ids) || contains(lowered, word) ||
                         match_any_id(lowered.c_str(), more_ids.c_str()) >= 0;
        return hit ? kDeviceLeftMessage : 0;
    }
    return 0;
}

}  // namespace skf
