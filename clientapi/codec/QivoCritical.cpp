/*
 * Wraps a CRITICAL_SECTION whose lifetime follows the object; each Lock needs a matching Unlock
 * from the same thread.
 */
#include "clientapi/codec/QivoCritical.h"

CQivoCritical::CQivoCritical()
{
    InitializeCriticalSection(&m_cs);
}

CQivoCritical::~CQivoCritical()
{
    DeleteCriticalSection(&m_cs);
}

void CQivoCritical::Lock()
{
    EnterCriticalSection(&m_cs);
}

void CQivoCritical::Unlock()
{
    LeaveCriticalSection(&m_cs);
}

void CQivoCritical::Renew()
{
    InitializeCriticalSection(&m_cs);
}
