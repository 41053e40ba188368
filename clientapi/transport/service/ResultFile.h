// Result files of block transfers: the first write truncates, later writes append.
#pragma once

#include <string>

#include "platform/types.h"

class ResultFile
{
public:
    // Writes len bytes to the local path; *firstWrite 1 truncates and is cleared. 3001 or 3005 on failure.
    static int Write(const std::string& localPath, const void* data, size_t len, int* firstWrite);
    // A block result: Base64 text is decoded first when decode is set, except for request code 34.
    static int WriteResult(int requestCode, const BYTE* data, int len, const std::string& localPath, int decode,
                           int* firstWrite);
};
