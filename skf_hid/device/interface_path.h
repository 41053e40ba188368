// Reads one interface path of a SetupAPI set into a 1024-byte detail buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/hid.h"
#include "skf/device/device_discover.h"

namespace skf {

// 0 with the path, ERROR_NO_MORE_ITEMS past the last member (or when the enumeration fails), another
// error code for a member whose path cannot be read.
DWORD get_interface_path(HDEVINFO set, const GUID& guid, DWORD index, std::string* path);

// Walks the present interfaces of a class. `match` sees each path lower-cased (its first
// compare_length characters); a matching path goes into the next table entry, cut to 255 characters:
// lower-cased, or as the system reports it when keep_case is set. Answers the entries written, at
// most `room`.
int32_t list_interfaces(const GUID& guid, size_t compare_length, bool keep_case,
                        const std::function<bool(const std::string&)>& match, char (*table)[kReaderNameSize],
                        int32_t room);

}  // namespace skf
