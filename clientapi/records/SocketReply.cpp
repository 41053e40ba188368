/*
 * Cuts the located result out of the received reply, giving an empty string when the range does
 * not fit.
 */
#include "clientapi/records/SocketReply.h"

bool SocketReply::RangeFits(int pos, int len) const
{
    if (pos < 0 || len < 0)
        return false;
    // Widened before the addition, because two large int values could overflow int.
    const size_t end = static_cast<size_t>(pos) + static_cast<size_t>(len);
    return end <= strMemoryBuffer.size();
}

std::string SocketReply::Result() const
{
    if (!RangeFits(iDataPos, iDataLen))
        return std::string();
    return strMemoryBuffer.substr(static_cast<size_t>(iDataPos), static_cast<size_t>(iDataLen));
}
