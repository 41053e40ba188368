// Reads one interface path of a SetupAPI set into a 1024-byte detail buffer.
#pragma once

#include <string>

#include "platform/hid.h"

namespace skf {

// 0 with the path, ERROR_NO_MORE_ITEMS past the last member, another error code for a member whose
// path cannot be read.
DWORD get_interface_path(HDEVINFO set, const GUID& guid, DWORD index, std::string* path);

// Copies at most 255 characters and the terminator into a table entry.
void put_table_entry(char* entry, const std::string& path);

}  // namespace skf
