/*
 * Reads length-prefixed records: ReadRecord has ParseDigits turn eight digits into a size, then
 * fills a buffer of that size from the bytes that follow.
 */
#include "clientapi/client/FramedFile.h"

#include <new>

#include "clientapi/client/LocalFile.h"

bool FramedFile::ParseDigits(const char* digits, int count, long long* value)
{
    long long v = 0;
    for (int i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        // Eight digits give at most 99999999, so v cannot overflow; "00000120" gives 120.
        v = v * 10 + (digits[i] - '0');
    }
    *value = v;
    return true;
}

int FramedFile::ReadRecord(FILE* file, std::vector<unsigned char>& record)
{
    char prefix[8];
    long long length = 0;
    if (LocalFile::ReadFull(file, reinterpret_cast<unsigned char*>(prefix), 8) != 8 ||
        !ParseDigits(prefix, 8, &length))
        return 3012;
    try {
        record.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return 3002;
    }
    return LocalFile::ReadFull(file, record.data(), record.size()) == record.size() ? 0 : 3012;
}
