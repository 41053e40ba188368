#include "skf_hid/device/windevice_discover.h"

#include <algorithm>
#include <string>

#include "skf_hid/device/interface_path.h"

namespace skf {

int32_t windevice_discover::list(const char* product_word, char (*table)[kReaderNameSize], int32_t room) {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_CDROM, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int32_t written = 0;
    for (DWORD index = 0; written < room; ++index) {
        std::string path;
        const DWORD rc = get_interface_path(set, GUID_DEVINTERFACE_CDROM, index, &path);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != 0) continue;
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
        if (path.find(product_word ? product_word : "") != std::string::npos) put_table_entry(table[written++], path);
    }
    SetupDiDestroyDeviceInfoList(set);
    return written;
}

}  // namespace skf
