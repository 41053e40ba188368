// The framed result file of block transfers: "*", the block size in 7 digits, the block count in 8,
// then each record as its length in 8 digits and its bytes.
#pragma once

#include <cstdio>
#include <vector>

class FramedFile
{
public:
    // Eight (or seven) decimal digits that are exactly the zero-padded text of their value.
    static bool ParseDigits(const char* digits, int count, long long* value);
    // The next record at the file's position: 0, 3012 (bad length or cut record) or 3002.
    static int ReadRecord(FILE* file, std::vector<unsigned char>& record);
};
