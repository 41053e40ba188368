// Abstract growable byte buffer. Sizes are byte counts.
#pragma once

#include "platform/types.h"

class IBuffer {
public:
    virtual BYTE* Alloc(int nSize) = 0;
    virtual BYTE* ReAlloc(int nSize) = 0;
    virtual void Free() = 0;
    virtual BYTE* Append(const BYTE* pData, int nSize) = 0;
    virtual BYTE* Assign(const BYTE* pData, int nSize) = 0;
    virtual int CopyTo(BYTE* pDest, int nSize) = 0;
    virtual int GetSize() const = 0;
    virtual BYTE* GetBuffer() = 0;
    virtual const BYTE* GetBuffer() const = 0;

protected:
    // Not deleted through the interface.
    ~IBuffer() = default;
};
