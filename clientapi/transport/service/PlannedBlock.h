// The next block of a transfer planned from a file's size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

class PlannedBlock
{
public:
    // Zeroes the buffer and reads the block's planned bytes, want or the fewer that remain, repeating
    // short reads. False when the file ends or fails before them (it shrank, or a read error) or the
    // buffer cannot hold them: the caller's file-read error. *got holds the bytes read.
    static bool Read(FILE* file, std::vector<unsigned char>& buffer, long long want, long long remaining,
                     size_t* got);
};
