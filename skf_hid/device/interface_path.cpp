#include "skf_hid/device/interface_path.h"

#include <cstring>

#include "skf/device/device_discover.h"

namespace skf {
namespace {

constexpr DWORD kDetailSize = 1024;

}  // namespace

DWORD get_interface_path(HDEVINFO set, const GUID& guid, DWORD index, std::string* path) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) return GetLastError();
    alignas(8) char buffer[kDetailSize] = {};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    DWORD required = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, kDetailSize, &required, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_NO_MORE_ITEMS || error == 0 ? ERROR_INVALID_DATA : error;
    }
    const char* text = buffer + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    *path = std::string(text, strnlen(text, kDetailSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
    return 0;
}

void put_table_entry(char* entry, const std::string& path) {
    const size_t n = path.size() < kReaderNameSize - 1 ? path.size() : kReaderNameSize - 1;
    std::memcpy(entry, path.data(), n);
    entry[n] = '\0';
}

}  // namespace skf
