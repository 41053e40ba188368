// Small argument and buffer checks shared by the service clients.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientapi/records/QivoResultCodes.h"
#include "platform/types.h"

namespace ServiceInput {

// A block size that leaves no room for the block's own data.
const int kBlockSizeError = 3012;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline bool Given(const char* text)
{
    return text && *text;
}

inline bool In(int code, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A zeroed read buffer of n + 1 bytes, or false when it cannot be had.
inline bool Allocate(std::vector<BYTE>& buffer, long long n)
{
    if (n < 0)
        return false;
    try {
        buffer.assign(static_cast<size_t>(n) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Opens the local file for block reads (3005 when it cannot be opened), then a zeroed buffer for blocks
// of up to n bytes (the memory error when it cannot be had).
inline int OpenBlocks(const std::string& localPath, long long n, FilePtr& file, std::vector<BYTE>& buffer)
{
    file.reset(std::fopen(localPath.c_str(), "r+b"));
    if (!file)
        return QIVO_ERR_FILE_OPEN;
    return Allocate(buffer, n) ? QIVO_OK : QIVO_ERR_MEMORY;
}

// Reads up to want bytes into the cleared buffer; the count read.
inline size_t ReadBlock(FILE* file, std::vector<BYTE>& buffer, long long want)
{
    std::memset(buffer.data(), 0, buffer.size());
    return std::fread(buffer.data(), 1, static_cast<size_t>(want), file);
}

}  // namespace ServiceInput
