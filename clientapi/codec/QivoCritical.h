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
    // A fork child's copy of a lock that the forking thread held: made anew and free. The child's
    // thread has an id of its own, so it cannot release the copy it holds.
    void Renew();

private:
    CRITICAL_SECTION m_cs;
};
