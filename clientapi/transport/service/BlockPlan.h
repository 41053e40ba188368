// The block plan of a file transfer: block count, transfer token, block positions, framed-file texts.
#pragma once

#include <string>

class BlockPlan
{
public:
    enum Position { kFirst = 1, kMiddle = 2, kLast = 3 };

    // Blocks for a transfer of size bytes; 1 with block size 0.
    static int Count(long long size, int blockSize);
    // True when the message format can carry a transfer (its total length) or a block of this size.
    static bool Fits(long long size);
    // Six decimal digits from the run-time generator seeded with the current second.
    static int DrawToken();
    // Position of the next block after one of n bytes, with remaining bytes still to send.
    static int NextPosition(int blockCount, long long remaining, long long n);
    // "*" + block size (7 digits) + block count (8 digits); empty when either does not fit.
    static std::string FramedHeader(int blockSize, int blockCount);
    // The block result's length in 8 digits; empty when it does not fit.
    static std::string LengthPrefix(long long length);
};
