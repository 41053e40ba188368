// Where the result fields of a reply lie inside the received reply text.
#pragma once

#include <cstring>

// Entry 0 is a selector; entries 1..44 are 22 pairs of offset and length.
// Pair k is entry 2k-1 (offset) and entry 2k (length).
struct ReplyFieldTable
{
    static constexpr int kEntries = 45;
    static constexpr int kPairs = 22;

    int iEntry[kEntries] = {};

    void Clear() { std::memset(iEntry, 0, sizeof(iEntry)); }
    int& operator[](int i) { return iEntry[i]; }
    int operator[](int i) const { return iEntry[i]; }

    int Selector() const { return iEntry[0]; }
    void SetSelector(int v) { iEntry[0] = v; }

    // Pair numbers run from 1 to 22.
    int& PairOffset(int pair) { return iEntry[2 * pair - 1]; }
    int& PairLength(int pair) { return iEntry[2 * pair]; }
    int PairOffset(int pair) const { return iEntry[2 * pair - 1]; }
    int PairLength(int pair) const { return iEntry[2 * pair]; }
};
