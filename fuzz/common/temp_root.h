// A private configuration root for fuzz targets that read files: a fresh temporary folder named by
// TOKENSUITE_ROOT, with the Windows and registry folders, removed again at exit.
#pragma once

#include <string>

namespace fuzz {

// Creates the folder on first use and returns its path.
const std::string& TempRoot();

// Replaces the file at path with size bytes of data; false when it cannot be written.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace fuzz
