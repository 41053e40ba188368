/*
 * Computes how data is split into blocks and formats the fixed-width numbers that frame them.
 */
#include "clientapi/transport/service/BlockPlan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int BlockPlan::Count(long long size, int blockSize)
{
    // Checked first, so a block size of 0 or less gives 1 even for a negative size; otherwise 10
    // bytes in blocks of 4 give 3, and 0 bytes give 0.
    if (blockSize <= 0)
        return 1;
    if (size < 0)
        return 0;
    const long long q = size / blockSize;
    const long long r = size % blockSize;
    const long long count = r > 0 ? q + 1 : q;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

bool BlockPlan::Fits(long long size)
{
    return size >= 0 && size <= INT_MAX;
}

int BlockPlan::DrawToken()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return std::rand() % 900000 + 100000;
}

int BlockPlan::NextPosition(int blockCount, long long remaining, long long n)
{
    if (blockCount == 2 || remaining <= n)
        return kLast;
    return kMiddle;
}

std::string BlockPlan::FramedHeader(int blockSize, int blockCount)
{
    // The bounds keep the text at 16 characters plus the terminator: 1024 and 3 give
    // *000102400000003. Values out of range give an empty string.
    if (blockSize < 0 || blockSize >= 10000000 || blockCount < 0 || blockCount >= 100000000)
        return std::string();
    char text[17];
    std::snprintf(text, sizeof(text), "*%07d%08d", blockSize, blockCount);
    return text;
}

std::string BlockPlan::LengthPrefix(long long length)
{
    // Eight digits at most: 1234 gives 00001234.
    if (length < 0 || length >= 100000000)
        return std::string();
    char text[9];
    std::snprintf(text, sizeof(text), "%08lld", length);
    return text;
}
