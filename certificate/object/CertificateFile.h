// Whole-file reads and writes for the certificate object, with its file result codes.
#pragma once

#include <cstdio>
#include <vector>

#include "platform/types.h"

namespace certificate_file {

// Opens a wide (Windows or host) path; 0 or a CERTIFICATE_E_ file code.
DWORD Open(LPCWSTR path, const char* mode, FILE** file);
// Reads a whole regular file: 0, a file code, or CERTIFICATE_E_BAD_DATA for an empty file or one
// that does not fit in memory.
DWORD ReadAll(LPCWSTR path, std::vector<BYTE>* bytes);
// Zero-fills memory in a way the compiler keeps.
void SecureZero(void* memory, size_t size);

}  // namespace certificate_file
