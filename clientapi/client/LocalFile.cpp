/*
 * Wraps file-system, Base64 and DER calls and turns their outcomes into result codes or a plain
 * yes or no. No state is kept between calls, but the functions that take an open file move its
 * position.
 */
#include "clientapi/client/LocalFile.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "clientapi/client/DerHeader.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "platform/paths.h"

int LocalFile::Check(const QivoFileText& text, const char* path, long long* size)
{
    if (size)
        *size = 0;
    if (!path || !*path)
        return 3001;
    return text.GetFileSize(path, size);
}

int LocalFile::CreateFolders(const std::string& path)
{
    std::string folder = path;
    // Backslashes would be ordinary name characters on a POSIX system, so they become slashes
    // before the path is split into folders.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return 0;
    std::filesystem::create_directories(folder, ec);
    // Success is judged by the folder being there, because create_directories also returns false
    // when another process made it first.
    return std::filesystem::is_directory(folder, ec) ? 0 : 3004;
}

bool LocalFile::PlanBlocks(long long size, int blockSize, long long* readSize)
{
    // With a block of 100, a file of 250 is chunked and readSize is 100; a file of exactly 100
    // goes whole.
    const bool chunked = blockSize > 0 && size > blockSize;
    if (readSize)
        *readSize = chunked ? blockSize : size;
    return chunked;
}

bool LocalFile::EncodeBase64(const unsigned char* data, size_t len, int flags, std::string& out)
{
    out.clear();
    if (len == 0)
        return true;
    // Three bytes become four characters, so this limit of 1610612669 bytes keeps the unwrapped
    // length within an int.
    if (!data || len > static_cast<size_t>(INT_MAX / 4 * 3 - 64))
        return false;
    int cap = Base64EncodedLength(static_cast<int>(len), flags);
    if (cap <= 0)
        return false;
    out.assign(static_cast<size_t>(cap) + 1, '\0');
    if (!Base64EncodeBuffer(data, static_cast<int>(len), &out[0], &cap, flags, 1))
        return false;
    out.resize(static_cast<size_t>(cap));
    return true;
}

bool LocalFile::DecodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() > static_cast<size_t>(INT_MAX))
        return false;
    int cap = Base64DecodedLength(static_cast<int>(text.size()));
    // The spare byte keeps the buffer non-empty even when the text is empty.
    out.assign(static_cast<size_t>(cap > 0 ? cap : 0) + 1, 0);
    if (!Base64DecodeBuffer(text.data(), static_cast<int>(text.size()), out.data(), &cap))
        return false;
    out.resize(static_cast<size_t>(cap));
    return true;
}

int LocalFile::ReadDerHeaderAt(FILE* file, long long pos, long long fileSize, DerHeader* header)
{
    unsigned char bytes[10] = {};
    // Near the end fewer than ten bytes are read: size 100 and position 96 give 4. At or past the
    // end DerHeader::Read gets a length of 0.
    const long long available = pos < fileSize ? fileSize - pos : 0;
    size_t got = 0;
    if (available > 0 && fseeko(file, pos, SEEK_SET) == 0)
        got = ReadFull(file, bytes, static_cast<size_t>(std::min<long long>(available, sizeof(bytes))));
    return DerHeader::Read(bytes, static_cast<long long>(got), header);
}

bool LocalFile::CreateTempFile(std::string& name)
{
    char folder[256] = {};
    char path[512] = {};
    const DWORD n = GetTempPathA(sizeof(folder), folder);
    // GetTempPathA returns the size it needs when the buffer is too small, so a large n is a
    // failure too.
    if (n == 0 || n >= sizeof(folder) || GetTempFileNameA(folder, "pexarecvdata", 0, path) == 0)
        return false;
    name = path;
    return true;
}

size_t LocalFile::ReadFull(FILE* file, unsigned char* buffer, size_t len)
{
    size_t total = 0;
    while (total < len) {
        const size_t got = std::fread(buffer + total, 1, len - total, file);
        // Zero means the end of the file or a read error; callers see both as a short count.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}
