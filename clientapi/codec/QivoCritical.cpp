#include "clientapi/codec/QivoCritical.h"

CQivoCritical::CQivoCritical() = default;

CQivoCritical::~CQivoCritical() = default;

void CQivoCritical::Lock()
{
    m_cs.lock();
}

void CQivoCritical::Unlock()
{
    m_cs.unlock();
}
