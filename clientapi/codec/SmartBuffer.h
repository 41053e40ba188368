// Zero-filled heap block behind IBuffer; one instance belongs to one call on one thread.
#pragma once

#include "clientapi/codec/IBuffer.h"

class CSmartBuffer : public IBuffer {
public:
    explicit CSmartBuffer(int nSize = 0);
    virtual ~CSmartBuffer();
    CSmartBuffer(const CSmartBuffer&) = delete;
    CSmartBuffer& operator=(const CSmartBuffer&) = delete;

    BYTE* Alloc(int nSize) override;
    BYTE* ReAlloc(int nSize) override;
    void Free() override;
    BYTE* Append(const BYTE* pData, int nSize) override;
    BYTE* Assign(const BYTE* pData, int nSize) override;
    // Returns 0 when pDest is null, the buffer is empty or pDest lies inside the block.
    int CopyTo(BYTE* pDest, int nSize) override;
    int GetSize() const override;
    BYTE* GetBuffer() override;
    const BYTE* GetBuffer() const override;

private:
    BYTE* m_pBuffer = nullptr;
    int m_nSize = 0;
};
