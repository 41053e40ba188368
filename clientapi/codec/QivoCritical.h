// In-process recursive lock of the client library.
#pragma once

#include "platform/kernel.h"

class CQivoCritical {
public:
    CQivoCritical();
    virtual ~CQivoCritical();
    CQivoCritical(const CQivoCritical&) = delete;
    CQivoCritical& operator=(const CQivoCritical&) = delete;

    // Blocks until the lock is free or already held by the calling thread.
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_cs;
};
