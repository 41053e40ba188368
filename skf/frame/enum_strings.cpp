/*
 * Keeps the two settings in fixed static buffers that start with the built-in default texts and
 * that set_enum_device_string overwrites in place. The getters hand out pointers into these
 * buffers, so a later set shows through a pointer obtained earlier.
 */
#include "skf/frame/enum_strings.h"

#include <cstring>

namespace skf {

const char kDefaultDeviceFilter[] =
    "brio,vid_055c&pid_db08,vid_055c&pid_e618|vid_055c&pid_f603|vid_055c&pid_2205";
const char kDefaultOemName[] = "brio";
const char kLoadDeviceFilter[] = "BrioC,Not Used,vid_055c&pid_e917|vid_055c&pid_f603";
const char kLoadOemName[] = "duvudeva";

namespace {

char g_filter[kDeviceFilterSize] = "brio,vid_055c&pid_db08,vid_055c&pid_e618|vid_055c&pid_f603|vid_055c&pid_2205";
char g_oem[kOemNameSize] = "brio";

// Copies at most size - 1 characters and zeroes the rest, so at least one terminator remains and
// no tail of a longer former text survives. A 70-character name for the 64-byte buffer keeps 63
// characters and one zero.
void copy_terminated(char* dest, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dest, src, n);
    std::memset(dest + n, 0, size - n);
}

}  // namespace

const char* device_filter_string() { return g_filter; }
const char* oem_name_word() { return g_oem; }

unsigned set_enum_device_string(const char* filter, const char* oem_name) {
    if (filter != nullptr && filter[0] != '\0') copy_terminated(g_filter, sizeof(g_filter), filter);
    if (oem_name != nullptr && oem_name[0] != '\0') copy_terminated(g_oem, sizeof(g_oem), oem_name);
    return 0;
}

size_t reader_name_word(char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    // The default filter has its first comma at index 4, giving "brio" and 4; with a size of 3 the
    // word is cut to "br" and 2 is returned. Without a comma the whole filter counts as the word.
    const char* comma = std::strchr(g_filter, ',');
    size_t n = comma ? static_cast<size_t>(comma - g_filter) : std::strlen(g_filter);
    if (n >= size) n = size - 1;
    std::memcpy(out, g_filter, n);
    out[n] = '\0';
    return n;
}

}  // namespace skf
