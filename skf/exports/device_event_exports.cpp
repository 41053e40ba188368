// Device-event exports: waiting for a token to arrive or leave, and ending such a wait.
#include "platform/export.h"
#include "skf/device/device_exports.h"
#include "skf/frame/skf_types.h"

SUITE_EXPORT ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return skf::wait_for_dev_event(szDevName, pulDevNameLen, pulEvent);
}

SUITE_EXPORT ULONG SKF_CancelWaitForDevEvent() { return skf::cancel_wait_for_dev_event(); }
