/*
 * Keeps one heap block and its size in step: either both are set, or the pointer is null and the
 * size is 0. Append and Assign get their room from ReAlloc, which falls back to Alloc when there
 * is no block yet. A resize may move the block, so a pointer obtained earlier must be fetched
 * again afterwards.
 */
#include "clientapi/codec/SmartBuffer.h"

#include <cstdlib>
#include <cstring>

CSmartBuffer::CSmartBuffer(int nSize)
{
    Alloc(nSize);
}

CSmartBuffer::~CSmartBuffer()
{
    Free();
}

BYTE* CSmartBuffer::Alloc(int nSize)
{
    Free();
    if (nSize <= 0)
        return nullptr;
    m_pBuffer = static_cast<BYTE*>(calloc(static_cast<size_t>(nSize), 1));
    if (m_pBuffer)
        m_nSize = nSize;
    return m_pBuffer;
}

BYTE* CSmartBuffer::ReAlloc(int nSize)
{
    if (!m_pBuffer)
        return Alloc(nSize);
    if (nSize <= 0) {
        Free();
        return nullptr;
    }
    BYTE* pNew = static_cast<BYTE*>(realloc(m_pBuffer, static_cast<size_t>(nSize)));
    // A failed realloc leaves the old block allocated; it is released here, so the previous
    // contents are lost as well.
    if (!pNew) {
        Free();
        return nullptr;
    }
    if (nSize > m_nSize)
        memset(pNew + m_nSize, 0, static_cast<size_t>(nSize - m_nSize));
    m_pBuffer = pNew;
    m_nSize = nSize;
    return m_pBuffer;
}

void CSmartBuffer::Free()
{
    free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nSize = 0;
}

BYTE* CSmartBuffer::Append(const BYTE* pData, int nSize)
{
    if (!pData || nSize <= 0)
        return m_pBuffer;
    int nOld = m_nSize;
    // Compares without adding, so the sum cannot overflow int; a refused append returns the
    // unchanged block, not null.
    if (nSize > 0x7FFFFFFF - nOld)
        return m_pBuffer;
    if (ReAlloc(nOld + nSize))
        memcpy(m_pBuffer + nOld, pData, static_cast<size_t>(nSize));
    return m_pBuffer;
}

BYTE* CSmartBuffer::Assign(const BYTE* pData, int nSize)
{
    if (pData == m_pBuffer && nSize == m_nSize)
        return m_pBuffer;
    if (pData && m_pBuffer && pData >= m_pBuffer && pData < m_pBuffer + m_nSize) {
        // Source inside the own block: shift it down before the resize.
        int nOffset = static_cast<int>(pData - m_pBuffer);
        // With a 10-byte block, a source at offset 4 and nSize 8, only 6 bytes remain, so nSize
        // becomes 6.
        if (nSize > m_nSize - nOffset)
            nSize = m_nSize - nOffset;
        memmove(m_pBuffer, pData, static_cast<size_t>(nSize));
        return ReAlloc(nSize);
    }
    if (ReAlloc(nSize) && pData)
        memcpy(m_pBuffer, pData, static_cast<size_t>(nSize));
    return m_pBuffer;
}

int CSmartBuffer::CopyTo(BYTE* pDest, int nSize)
{
    if (!pDest || !m_pBuffer || nSize <= 0)
        return 0;
    ptrdiff_t distance = pDest > m_pBuffer ? pDest - m_pBuffer : m_pBuffer - pDest;
    // Targets in front of the block are refused too when they are nearer to it than its size.
    if (distance < m_nSize)
        return 0;
    int nCopy = nSize < m_nSize ? nSize : m_nSize;
    memcpy(pDest, m_pBuffer, static_cast<size_t>(nCopy));
    return nCopy;
}

int CSmartBuffer::GetSize() const
{
    return m_nSize;
}

BYTE* CSmartBuffer::GetBuffer()
{
    return m_pBuffer;
}

const BYTE* CSmartBuffer::GetBuffer() const
{
    return m_pBuffer;
}
