#include "clientapi/transport/service/BlockPlan.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

int BlockPlan::Count(long long size, int blockSize)
{
    if (blockSize <= 0)
        return 1;
    const int low = static_cast<int>(static_cast<unsigned int>(size & 0xFFFFFFFFLL));
    const int q = low / blockSize;
    const int r = low % blockSize;
    return r > 0 ? q + 1 : q;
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
    if (blockSize < 0 || blockSize >= 10000000 || blockCount < 0 || blockCount >= 100000000)
        return std::string();
    char text[17];
    std::snprintf(text, sizeof(text), "*%07d%08d", blockSize, blockCount);
    return text;
}

std::string BlockPlan::LengthPrefix(long long length)
{
    if (length < 0 || length >= 100000000)
        return std::string();
    char text[9];
    std::snprintf(text, sizeof(text), "%08lld", length);
    return text;
}
