/*
 * Supplies the CD-ROM class and a substring test to the shared interface walk. The word is
 * compared as given with a lower-cased path, so capitals in it prevent a match.
 */
#include "skf_hid/device/windevice_discover.h"

#include <string>

#include "skf_hid/device/interface_path.h"

namespace skf {

int32_t windevice_discover::list(const char* product_word, char (*table)[kReaderNameSize], int32_t room) {
    const std::string word = product_word ? product_word : "";
    auto match = [&](const std::string& lower) { return lower.find(word) != std::string::npos; };
    return list_interfaces(GUID_DEVINTERFACE_CDROM, std::string::npos, false, match, table, room);
}

}  // namespace skf
