/*
 * Establishes one system-scope PC/SC context in the constructor and releases it in the destructor
 * only if that succeeded, so CheckTimes repeats nothing but the validity call and counts its
 * successes.
 */
#include "bench/LiteContext.h"

#include <PCSC/winscard.h>

namespace bench {

LiteContext::LiteContext() {
    SCARDCONTEXT context = 0;
    valid_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS;
    context_ = static_cast<uintptr_t>(context);
}

LiteContext::~LiteContext() {
    if (valid_) SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
}

int LiteContext::CheckTimes(int count) const {
    int answered = 0;
    for (int i = 0; i < count; ++i)
        answered += SCardIsValidContext(static_cast<SCARDCONTEXT>(context_)) == SCARD_S_SUCCESS;
    return answered;
}

}  // namespace bench
