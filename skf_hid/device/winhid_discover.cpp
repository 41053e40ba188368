#include "skf_hid/device/winhid_discover.h"

#include <algorithm>
#include <string>

#include "skf_hid/device/device_filter.h"
#include "skf_hid/device/interface_path.h"

namespace skf {
namespace {

constexpr size_t kPathCopy = 259;

}  // namespace

int32_t winhid_discover::list(const char* id_list, char (*table)[kReaderNameSize], int32_t room) {
    char ids[kMaxHidIds][kFilterFieldSize] = {};
    const size_t id_count = split_ids(id_list, ids);
    GUID hid_guid;
    HidD_GetHidGuid(&hid_guid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int32_t written = 0;
    for (DWORD index = 0; written < room; ++index) {
        std::string path;
        const DWORD rc = get_interface_path(set, hid_guid, index, &path);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != 0) continue;
        std::string lower = path.substr(0, kPathCopy);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (size_t i = 0; i < id_count; ++i) {
            if (ids[i][0] != '\0' && lower.find(ids[i]) != std::string::npos) {
                put_table_entry(table[written++], path);
                break;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return written;
}

}  // namespace skf
