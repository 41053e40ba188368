// Device exports: finding, opening and addressing a token as a whole.
#include "platform/export.h"
#include "skf/device/device_exports.h"
#include "skf/frame/skf_types.h"

// The exports in this group only forward: no argument is tested and no export lock is taken at
// this level, so a change in behaviour belongs in the skf function of the same purpose.
SUITE_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    return skf::enum_dev(bPresent, szNameList, pulSize);
}

SUITE_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) { return skf::connect_dev(szName, phDev); }

SUITE_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) { return skf::disconnect_dev(hDev); }

// Takes the device name and not a handle, so a state can be asked for without SKF_ConnectDev.
SUITE_EXPORT ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    return skf::get_dev_state(szDevName, pulDevState);
}

SUITE_EXPORT ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) { return skf::set_label(hDev, szLabel); }

SUITE_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) { return skf::get_dev_info(hDev, pDevInfo); }

SUITE_EXPORT ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) { return skf::lock_dev(hDev, ulTimeOut); }

SUITE_EXPORT ULONG SKF_UnlockDev(DEVHANDLE hDev) { return skf::unlock_dev(hDev); }

SUITE_EXPORT ULONG SKF_BeginTransaction(DEVHANDLE hDev) { return skf::begin_transaction(hDev); }

SUITE_EXPORT ULONG SKF_EndTransaction(DEVHANDLE hDev) { return skf::end_transaction(hDev); }

// The command goes down as raw bytes, past the typed exports. pulDataLen is a pointer because it
// serves the reply's length as well as its room.
SUITE_EXPORT ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
    return skf::transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen);
}

SUITE_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return skf::gen_random(hDev, pbRandom, ulRandomLen);
}

SUITE_EXPORT ULONG VLF_GetDeviceCaps(DEVHANDLE hDev, DEVINFO* pDevInfo, ULONG* pulCaps, ULONG* pulCaps2) {
    return skf::get_device_caps(hDev, pDevInfo, pulCaps, pulCaps2);
}

// Neither text buffer comes with a capacity, so the caller must bring enough room for whatever
// skf::get_short_dev_info writes.
SUITE_EXPORT ULONG VLF_GetDevInfo(DEVHANDLE hDev, char* szFirst, char* szSecond) {
    return skf::get_short_dev_info(hDev, szFirst, szSecond);
}
