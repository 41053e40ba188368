/*
 * Walks a SetupAPI set by index, turning each member into a path, and copies the paths that the
 * caller's predicate accepts into a fixed table. The return code of the single-member read steers
 * the walk: the end code stops it, another error skips one member, and zero passes the path on to
 * the predicate.
 */
#include "skf_hid/device/interface_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>


namespace skf {
namespace {

constexpr DWORD kDetailSize = 1024;

}  // namespace

DWORD get_interface_path(HDEVINFO set, const GUID& guid, DWORD index, std::string* path) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Any failure of the enumeration itself ends the walk.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) return ERROR_NO_MORE_ITEMS;
    // The buffer is aligned because it is read through a structure pointer.
    alignas(8) char buffer[kDetailSize] = {};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    // SetupAPI expects the size of the fixed structure here; the size of the whole buffer goes in
    // as a separate argument.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    DWORD required = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, kDetailSize, &required, nullptr)) {
        const DWORD error = GetLastError();
        // Two codes are replaced because the caller gives them another meaning: the end code would
        // cut the walk short, and 0 would pass for success with an empty path.
        return error == ERROR_NO_MORE_ITEMS || error == 0 ? ERROR_INVALID_DATA : error;
    }
    const char* text = buffer + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    *path = std::string(text, strnlen(text, kDetailSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
    return 0;
}

int32_t list_interfaces(const GUID& guid, size_t compare_length, bool keep_case,
                        const std::function<bool(const std::string&)>& match, char (*table)[kReaderNameSize],
                        int32_t room) {
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int32_t written = 0;
    // The index advances for each member, written only for a stored one, so unreadable or
    // unmatched members leave no gaps in the table.
    for (DWORD index = 0; written < room; ++index) {
        std::string path;
        const DWORD rc = get_interface_path(set, guid, index, &path);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != 0) continue;
        std::string lower = path.substr(0, compare_length);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!match(lower)) continue;
        const std::string& entry = keep_case ? path : lower;
        // One byte is kept for the terminator. With compare_length 259 and a 300-character path,
        // the predicate sees 259 characters and the table gets 255.
        const size_t n = std::min(entry.size(), static_cast<size_t>(kReaderNameSize - 1));
        std::memcpy(table[written], entry.data(), n);
        table[written][n] = '\0';
        ++written;
    }
    SetupDiDestroyDeviceInfoList(set);
    return written;
}

}  // namespace skf
