// This build's device-event exports: the wait on the calling thread's notification window.
#include "platform/export.h"
#include "skf/include/tokensuite/skf.h"
#include "skf_hid/device/device_event_wait.h"

SUITE_EXPORT ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return skf::hid::wait_for_dev_event(szDevName, pulDevNameLen, pulEvent);
}

SUITE_EXPORT ULONG SKF_CancelWaitForDevEvent() { return skf::hid::cancel_wait_for_dev_event(); }
