// Scoped guard: holds a CQivoCritical for its own lifetime.
#pragma once

#include "clientapi/codec/QivoCritical.h"

// Locks in the constructor and unlocks in the destructor, so early returns and exceptions release
// it too; the pointed-to object must be non-null and outlive the guard.
class CAttachCritical {
public:
    explicit CAttachCritical(CQivoCritical* pCritical) : m_pCritical(pCritical) { m_pCritical->Lock(); }
    explicit CAttachCritical(CQivoCritical& critical) : CAttachCritical(&critical) {}
    virtual ~CAttachCritical() { m_pCritical->Unlock(); }
    CAttachCritical(const CAttachCritical&) = delete;
    CAttachCritical& operator=(const CAttachCritical&) = delete;

private:
    CQivoCritical* m_pCritical;
};
