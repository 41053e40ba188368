// The token application's files through the token core: listing (its length asked first), reads
// and the size of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

// The raw listing (NUL-separated names); the core's result.
ULONG list_files(HAPPLICATION application, std::vector<char>* listing);
// Reads up to length bytes at offset; *data holds what the token gave.
ULONG read_file(HAPPLICATION application, const std::string& name, ULONG offset, ULONG length,
                std::vector<uint8_t>* data);
ULONG write_file(HAPPLICATION application, const std::string& name, ULONG offset, const uint8_t* data, ULONG length);
ULONG file_size(HAPPLICATION application, const std::string& name, ULONG* size);

}  // namespace pkcs11
