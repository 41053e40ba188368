/*
 * Allocates and frees one message's array, keeping pointer and length in step.
 */
#include "clientapi/codec/messages/MessageBuffer.h"

#include <new>

bool MessageBuffer::Allocate(size_t n)
{
    Reset();
    // n + 1 would wrap to zero here.
    if (n == static_cast<size_t>(-1))
        return false;
    char* p = new (std::nothrow) char[n + 1]();
    if (!p)
        return false;
    m_pData.reset(p);
    m_nLength = n;
    return true;
}

void MessageBuffer::Reset()
{
    m_pData.reset();
    m_nLength = 0;
}
