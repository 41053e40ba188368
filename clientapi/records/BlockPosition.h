// Chunk markers of block-wise transfers.
#pragma once

// 1 "first" (also every request not cut into blocks), 2 "middle", 3 "last"; others give "".
inline const char* BlockPositionMarker(int iBlockPosition)
{
    switch (iBlockPosition) {
    case 1: return "first";
    case 2: return "middle";
    case 3: return "last";
    default: return "";
    }
}
