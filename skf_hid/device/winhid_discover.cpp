#include "skf_hid/device/winhid_discover.h"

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
    // The first ID that the lower-cased path contains selects it; the path keeps the system's case.
    auto match = [&](const std::string& lower) {
        for (size_t i = 0; i < id_count; ++i)
            if (ids[i][0] != '\0' && lower.find(ids[i]) != std::string::npos) return true;
        return false;
    };
    return list_interfaces(hid_guid, kPathCopy, true, match, table, room);
}

}  // namespace skf
