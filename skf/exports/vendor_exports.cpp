// Vendor exports: listing and formatting tokens, device authentication from the key, capacity,
// hardware serial number, OEM area, sectors, firmware, LED, USB identity and inquiry strings,
// Bluetooth and reader settings, and the remote-unblock response.
#include <cstring>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/commands/cmd_vendor.h"
#include "skf/commands/command_run.h"
#include "skf/commands/device_passthrough.h"
#include "skf/commands/vendor_control.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/device/card_hold.h"
#include "skf/device/device_base.h"
#include "skf/device/sc_dev.h"
#include "skf/exports/export_support.h"
#include "skf/exports/format_settings.h"
#include "skf/exports/token_api.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"
#include "skf/objects/token_dev_info.h"

using namespace skf;

namespace {

// Turns exported calls into token commands: a handle is resolved to its gm_sc_dev, the arguments
// are checked, a command runs on that object's transport, and command_result maps the outcome to
// the returned code. Many exports pass through on_device, which keeps the export lock across
// lookup and command; others do these steps themselves. The shared state is the device list, which
// enumeration into an array rebuilds, the connected and authenticated marks on each device object,
// and last_status_word, from which VLF_DevAuth builds its failure result. The remote-unblock
// response needs no device and answers with plain 0 or 1.
constexpr ULONG kDevAuthBlock = 16;
// Random bytes asked for per authentication. They fill the first 8 of the block's 16 bytes and the
// rest stay zero before the cryptogram is made.
constexpr ULONG kDevAuthRandom = 8;
constexpr ULONG kFormatRetries = 10;
constexpr ULONG kOemTextArea = 128;
// Half of kOemTextArea, so a text cut at this limit still has at least 64 zero bytes behind it in
// the written area.
constexpr ULONG kOemTextLimit = 64;
constexpr ULONG kRawSerialArea = 256;
constexpr ULONG kSerialArea = 64;
// Below kSerialArea, so the zeroed area keeps a terminator after the longest serial accepted.
constexpr ULONG kSerialLimit = 32;
constexpr ULONG kInquirySize = 24;
constexpr ULONG kInquiryVendor = 8;
constexpr ULONG kInquiryProduct = 16;
constexpr ULONG kHidTextLimit = 64;
constexpr ULONG kUnlockWorkArea = 128;
constexpr char kBootloaderText[] = "fKRORzgb";

// A failure that set no status word of its own (transport not opened or created).
constexpr uint32_t kTransportFailure = SAR_DEVICE_REMOVED;

// The record's total space: the token's capacity, or the DEVINFO's total space when smaller.
void apply_total_space(uint8_t record[kTokenDevInfoSize], ULONG capacity, ULONG total) {
    // A total of 0 means no wish, and a wish above the capacity is cut to it. With capacity 1000,
    // a total of 0 gives 1000, 400 gives 400 and 2000 gives 1000.
    const ULONG space = total == 0 || capacity < total ? capacity : total;
    store_be32(space, record + kDevInfoTotalSpace);
}

// The device-authentication cryptogram of a fresh challenge under the key, sent with DevAuth.
int32_t authenticate_with_key(device_base* device, const uint8_t key[16], ULONG length) {
    // The hold lasts until the function returns, so the challenge and the answer to it are
    // exchanged under the same hold. The length must lie in 1 to 16, which both callers check,
    // because it is also the number of bytes sent from the 16-byte block.
    card_hold hold(device);
    if (!hold.held()) return card_not_held();
    uint8_t block[kDevAuthBlock] = {};
    int32_t rc = cmd_GenRandom(device, block, kDevAuthRandom);
    if (rc != 0) return rc;
    // The cryptogram replaces the challenge in the same block, so the random bytes are gone after
    // this call and a retry has to fetch a new challenge.
    dev_auth_cryptogram(key, block, length);
    return cmd_DevAuth(device, 0, block, length);
}

// One vendor command on a listed device under the export lock.
template <class Send>
ULONG on_device(DEVHANDLE handle, Send&& send) {
    // The guard is taken before the lookup and released after send returns, so the device object
    // found here is used entirely under the lock. The value send returns goes to the caller
    // unchanged, so each lambda must already give a SAR code.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(handle);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    return send(dev);
}

}  // namespace

// With a null array this refreshes and returns the count, leaving the device list and existing
// handles alone. With an array it rebuilds the list, so device handles handed out before,
// including those from VLF_AddConnectedDev, must no longer be used. The array needs room for one
// handle per device walked, since no size is passed in.
SUITE_EXPORT ULONG VLF_GetDeviceCount(DEVHANDLE* phDevs) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    const int32_t listed = sc_dev_refresh(device_filter_string());
    // A negative refresh result is reported as 0 devices instead of turning into a huge unsigned
    // count.
    if (phDevs == nullptr) return listed > 0 ? static_cast<ULONG>(listed) : 0;
    gm_sc_dev_list& devices = gm_sc_dev_list::instance();
    // The old device objects go first because they refer to transports, and the next step drops
    // the transports of removed devices.
    devices.destroy_all();
    sc_dev_drop_removed();
    ULONG written = 0;
    device_base* device = nullptr;
    for (sc_dev_first(&device, kDevAnyState); device; sc_dev_next(&device, kDevAnyState)) {
        gm_sc_dev* dev = new gm_sc_dev("", device);
        // The list takes over the new object here, and a later destroy_all frees it. The caller
        // gets just the handle value.
        devices.append(dev);
        phDevs[written++] = handle_of(dev->value);
    }
    return written;
}

SUITE_EXPORT ULONG SKF_FormatDev(DEVHANDLE hDev) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kTokenDevInfoSize] = {};
    // The token's present record is read and handed back to the format command, so formatting
    // starts from the description the token already has, not from caller data.
    int32_t rc = cmd_GetDevInfo(dev->transport, record, sizeof(record));
    if (rc != 0) return command_result(rc);
    uint8_t key[kDevAuthKeyField];
    default_dev_auth_key(key);
    rc = cmd_Format(dev->transport, record, key, kFormatRetries, kFormatRetries, 0);
    std::memset(key, 0, sizeof(key));
    return command_result(rc);
}

// Formats with a caller-supplied record and key. The unnamed fourth argument has no effect.
SUITE_EXPORT ULONG VLF_FormatDev(DEVHANDLE hDev, DEVINFO* pDevInfo, BYTE* pbKey, ULONG, ULONG ulRetry1, ULONG ulRetry2,
                                 ULONG ulOption) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || pDevInfo == nullptr || pbKey == nullptr) return SAR_INVALIDPARAMERR;
    // The transport is opened before the capacity query, the first command sent here. An open
    // failure has no status word to map, hence the fixed code.
    if (sc_dev_open(dev->transport) != 0) return kTransportFailure;
    ULONG capacity = 0;
    int32_t rc = cmd_GetFSMaxCap(dev->transport, &capacity);
    if (rc != 0) return command_result(rc);
    uint8_t record[kTokenDevInfoSize] = {};
    devinfo_to_token_record(pDevInfo, record);
    // Runs after the conversion because it overwrites the total-space field that
    // devinfo_to_token_record may have filled.
    apply_total_space(record, capacity, pDevInfo->TotalSpace);
    // Just the low byte of each retry count is passed on: 266 (0x10A) becomes 10, and 256 becomes
    // 0.
    rc = cmd_Format(dev->transport, record, pbKey, ulRetry1 & 0xFF, ulRetry2 & 0xFF, ulOption);
    if (rc != 0) return command_result(rc);
    // Set once the format has succeeded; an earlier return leaves the mark as it was.
    dev->connected = 1;
    return SAR_OK;
}

// Formats, authenticates and labels one token after another, stopping at the first failure. Tokens
// handled before that point stay formatted, and pulCount is written just when the whole walk
// succeeds. Each retry pointer is read as a single byte shared by all tokens.
SUITE_EXPORT ULONG VLF_FormatAllDev(DEVINFO* pDevInfo, BYTE* pbKey, ULONG ulKeyLen, LPSTR szOemText, BYTE* pbRetry1,
                                    BYTE* pbRetry2, ULONG* pulCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (!pDevInfo || !pbKey || !pbRetry1 || !pbRetry2 || !pulCount || ulKeyLen == 0 || ulKeyLen > kDevAuthBlock)
        return SAR_INVALIDPARAMERR;
    uint8_t record[kTokenDevInfoSize] = {};
    devinfo_to_token_record(pDevInfo, record);
    uint8_t oem[kOemTextArea] = {};
    // Up to 64 bytes of text land in a zeroed 128-byte area, so a shorter text is padded with
    // zeros. A null text leaves the area blank, and it is still written to each token.
    if (szOemText) std::memcpy(oem, szOemText, strnlen(szOemText, kOemTextLimit));
    const int32_t listed = sc_dev_refresh(device_filter_string());
    device_base* device = nullptr;
    for (sc_dev_first(&device, kDevAnyState); device; sc_dev_next(&device, kDevAnyState)) {
        if (sc_dev_open(device) != 0) return kTransportFailure;
        ULONG capacity = 0;
        int32_t rc = cmd_GetFSMaxCap(device, &capacity);
        if (rc == 0) {
            // The record is shared by the whole loop, but its total space is worked out again from
            // the requested value each time, so a small token does not shrink the setting of the
            // next one.
            apply_total_space(record, capacity, pDevInfo->TotalSpace);
            rc = cmd_Format(device, record, pbKey, *pbRetry1, *pbRetry2, 0);
        }
        // Authentication follows the format and uses the same key that the format command was
        // given; the OEM write comes after it.
        if (rc == 0) rc = authenticate_with_key(device, pbKey, ulKeyLen);
        if (rc == 0) {
            uint8_t piece[kOemTextArea];
            // Each token gets its own copy, because the command may put the token's reply into the
            // buffer it is given and the next token needs the text intact.
            std::memcpy(piece, oem, sizeof(piece));
            rc = cmd_WriteOemInfo(device, 0, piece, sizeof(piece));
        }
        if (rc != 0) return command_result(rc);
    }
    *pulCount = listed > 0 ? static_cast<ULONG>(listed) : 0;
    return SAR_OK;
}

// An unknown handle gives SAR_FAIL here, while a known device that is not connected, or a key
// length outside 1 to 16, gives SAR_INVALIDPARAMERR.
SUITE_EXPORT ULONG VLF_DevAuth(DEVHANDLE hDev, BYTE* pbKey, ULONG ulLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr) return SAR_FAIL;
    if (!dev->is_connected() || pbKey == nullptr || ulLen == 0 || ulLen > kDevAuthBlock) return SAR_INVALIDPARAMERR;
    int32_t rc = authenticate_with_key(dev->transport, pbKey, ulLen);
    // The result comes from last_status_word and not from rc, so no other command may be put
    // between the authentication and this line.
    if (rc != 0) return retry_status_result(last_status_word);
    dev->authenticated = 1;
    return SAR_OK;
}

SUITE_EXPORT ULONG VLF_GetFSMaxCap(DEVHANDLE hDev, ULONG* pulCapacity) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || pulCapacity == nullptr) return SAR_INVALIDPARAMERR;
    return command_result(cmd_GetFSMaxCap(dev->transport, pulCapacity));
}

SUITE_EXPORT ULONG VLF_GetDevFormatStatus(DEVHANDLE hDev, ULONG* pulStatus) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pulStatus == nullptr) return SAR_INVALIDPARAMERR;
        return command_result(cmd_GetFormatStatus(dev->transport, pulStatus));
    });
}

// The serial is first read whole into a local area, and answer_with_length_rule alone deals with
// the caller's buffer and length. When the command fails, neither is touched.
SUITE_EXPORT ULONG VLF_GetRawHWSN(DEVHANDLE hDev, BYTE* pbSerial, ULONG* pulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pulLen == nullptr) return SAR_INVALIDPARAMERR;
        uint8_t serial[kRawSerialArea];
        ULONG length = sizeof(serial);
        int32_t rc = cmd_GetRawHWSN(dev->transport, serial, &length);
        if (rc != 0) return command_result(rc);
        return answer_with_length_rule(serial, length, pbSerial, pulLen);
    });
}

// On entry pulLen holds the buffer size. If that is too small it receives the size needed and no
// command is sent. On SAR_OK it holds the bytes really read, which can be fewer than asked; after
// other errors it is not a count of bytes read.
SUITE_EXPORT ULONG VLF_ReadOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData, ULONG* pulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pulLen == nullptr || (pbData == nullptr && ulLen != 0)) return SAR_INVALIDPARAMERR;
        if (*pulLen < ulLen) {
            *pulLen = ulLen;
            return SAR_BUFFER_TOO_SMALL;
        }
        *pulLen = ulLen;
        // The floor of 1 keeps the loop moving: a piece of 0 would ask for nothing, and done would
        // never grow.
        const ULONG piece = command_chunk_size > 0 ? static_cast<ULONG>(command_chunk_size) : 1;
        ULONG done = 0;
        bool ended = false;
        while (!ended && done < ulLen) {
            // With a piece of 128 and 300 bytes wanted, the requests are 128, 128 and 44. The
            // offset advances by what has arrived so far.
            const ULONG asked = ulLen - done < piece ? ulLen - done : piece;
            ULONG got = asked;
            int32_t rc = cmd_ReadOemInfo(dev->transport, ulOffset + done, pbData + done, &got);
            if (rc != 0) return command_result(rc);
            done += got;
            // An answer shorter than the request marks the end of the data, so the loop stops
            // without an error.
            ended = got < asked;
        }
        *pulLen = done;
        return SAR_OK;
    });
}

// Pieces go out in order and the first failure ends the call, leaving the earlier pieces written.
// With offset 16, length 250 and a piece of 100, the writes start at 16, 116 and 216, and the last
// carries 50 bytes.
SUITE_EXPORT ULONG VLF_WriteOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbData == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        const ULONG piece = command_chunk_size > 0 ? static_cast<ULONG>(command_chunk_size) : 1;
        std::vector<BYTE> copy(piece);
        for (ULONG done = 0; done < ulLen;) {
            const ULONG n = ulLen - done < piece ? ulLen - done : piece;
            // The token's reply lands in a copy, never in the caller's data.
            std::memcpy(copy.data(), pbData + done, n);
            int32_t rc = cmd_WriteOemInfo(dev->transport, ulOffset + done, copy.data(), n);
            if (rc != 0) return command_result(rc);
            done += n;
        }
        return SAR_OK;
    });
}

// The count is handed over whole, unlike the OEM writes, which are split here. A null buffer is
// accepted with a count of 0, and the call is still made.
SUITE_EXPORT ULONG VLF_WriteSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || (pbData == nullptr && ulCount != 0)) return SAR_INVALIDPARAMERR;
    return command_result(ctl_WriteSectors(dev->transport, kScsiWrite10, ulFirstSector, ulCount, pbData));
}

SUITE_EXPORT ULONG VLF_ReadSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || (pbData == nullptr && ulCount != 0)) return SAR_INVALIDPARAMERR;
    return command_result(ctl_ReadSectors(dev->transport, kScsiRead10, ulFirstSector, ulCount, pbData));
}

SUITE_EXPORT ULONG VLF_EraseFirmware(DEVHANDLE hDev) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        return command_result(cmd_BackToBootloader(dev->transport, kBootloaderText));
    });
}

SUITE_EXPORT ULONG VLF_LockDev(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbData == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        return command_result(cmd_LockCos(dev->transport, pbData, ulLen));
    });
}

SUITE_EXPORT ULONG VLF_LedControl(DEVHANDLE hDev, ULONG ulMode, ULONG ulValue) {
    return on_device(hDev,
                     [&](gm_sc_dev* dev) -> ULONG { return command_result(cmd_LedControl(dev->transport, ulMode, ulValue)); });
}

SUITE_EXPORT ULONG VLF_SetUSBVIDPID(DEVHANDLE hDev, ULONG ulVid, ULONG ulPid) {
    return on_device(hDev,
                     [&](gm_sc_dev* dev) -> ULONG { return command_result(ctl_SetUSBVIDPID(dev->transport, ulVid, ulPid)); });
}

// Builds a fixed 24-byte field: 8 bytes of vendor, then 16 of product, padded with spaces and
// without a terminator. Vendor "ABC" fills bytes 0 to 2, spaces follow to byte 7, and the product
// starts at byte 8. Longer strings are cut, and a null string leaves its part as spaces.
SUITE_EXPORT ULONG VLF_SetInquiryString(DEVHANDLE hDev, LPSTR szVendor, LPSTR szProduct) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        uint32_t type = kTransportNone;
        // The query result must be tested first: type starts as kTransportNone, so a failed query
        // would otherwise pass the second test.
        if (dev_transport_type(dev->transport, &type) != 0 || type != kTransportNone) return SAR_FAIL;
        BYTE inquiry[kInquirySize];
        std::memset(inquiry, ' ', sizeof(inquiry));
        if (szVendor) std::memcpy(inquiry, szVendor, strnlen(szVendor, kInquiryVendor));
        if (szProduct) std::memcpy(inquiry + kInquiryVendor, szProduct, strnlen(szProduct, kInquiryProduct));
        return command_result(ctl_SetDeviceString(dev->transport, inquiry, sizeof(inquiry)));
    });
}

SUITE_EXPORT ULONG VLF_SetHIDBubble(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        uint32_t type = kTransportNone;
        if (dev_transport_type(dev->transport, &type) != 0 || type != kTransportHid) return SAR_FAIL;
        if (pbData == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        // Longer data is cut to 64 bytes without an error, so 100 bytes in means 64 bytes sent.
        return command_result(ctl_SetDeviceString(dev->transport, pbData, ulLen < kHidTextLimit ? ulLen : kHidTextLimit));
    });
}

// The caller's bytes need no terminator, since they are copied into a zeroed area. Anything past
// 32 bytes is dropped without an error.
SUITE_EXPORT ULONG VLF_SetSerialNumber(DEVHANDLE hDev, BYTE* pbSerial, ULONG ulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbSerial == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        char serial[kSerialArea] = {};
        std::memcpy(serial, pbSerial, ulLen < kSerialLimit ? ulLen : kSerialLimit);
        return command_result(cmd_SetSerialNumber(dev->transport, serial));
    });
}

SUITE_EXPORT ULONG VLF_GetDeviceType(DEVHANDLE hDev, ULONG* pulType) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pulType == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t type = kTransportNone;
        if (dev_transport_type(dev->transport, &type) != 0) return SAR_FAIL;
        *pulType = type;
        return SAR_OK;
    });
}

SUITE_EXPORT ULONG VLF_GetDevOSHandle(DEVHANDLE hDev, ULONG* pulHandle) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || pulHandle == nullptr) return SAR_INVALIDPARAMERR;
    uint32_t handle = 0;
    // A failed query is not an error for the caller: the result is SAR_OK with a handle of 0, so
    // callers have to test the value.
    if (sc_dev_os_handle(dev->transport, &handle) != 0) handle = 0;
    *pulHandle = handle;
    return SAR_OK;
}

// Wraps a card handle the caller already has in a new device object and lists it. phDev is written
// on success only.
SUITE_EXPORT ULONG VLF_AddConnectedDev(LPSTR szReaderName, ULONG_PTR hCard, DEVHANDLE* phDev) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (szReaderName == nullptr || szReaderName[0] == '\0' || phDev == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_dev* dev = new gm_sc_dev(szReaderName);
    uint32_t rc = dev->attach(szReaderName, hCard);
    // Until it is appended, the object belongs to this function, so a failed attach must delete
    // it. The attach result 1 is turned into the transport failure code, while other values are
    // returned as they are.
    if (rc != 0) {
        delete dev;
        return rc == 1 ? kTransportFailure : rc;
    }
    gm_sc_dev_list::instance().append(dev);
    *phDev = handle_of(dev->value);
    return SAR_OK;
}

// The result tells just whether the application handle resolves. The unnamed value is ignored and
// no command is sent.
SUITE_EXPORT ULONG VLF_SetApplicationExtAtttr(HAPPLICATION hApplication, ULONG) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    return lookup_application(hApplication, nullptr) ? SAR_OK : SAR_FAIL;
}

SUITE_EXPORT ULONG VLF_Ble_SetBroadcastName(DEVHANDLE hDev, LPSTR szName, ULONG ulValue) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (szName == nullptr) return SAR_INVALIDPARAMERR;
        return command_result(ctl_BleSetBroadcastName(dev->transport, szName, ulValue));
    });
}

SUITE_EXPORT ULONG VLF_Ble_GetBroadcastName(DEVHANDLE hDev, BYTE* pbName) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbName == nullptr) return SAR_INVALIDPARAMERR;
        return command_result(ctl_BleGetBroadcastName(dev->transport, pbName));
    });
}

SUITE_EXPORT ULONG VLF_Ble_SetAuthCode(DEVHANDLE hDev, BYTE* pbCode, ULONG ulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbCode == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        return command_result(ctl_BleSetAuthCode(dev->transport, pbCode, ulLen));
    });
}

SUITE_EXPORT ULONG VLF_Ble_SetLogo(DEVHANDLE hDev, BYTE* pbLogo, ULONG ulLen) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if (pbLogo == nullptr && ulLen != 0) return SAR_INVALIDPARAMERR;
        return command_result(ctl_BleSetLogo(dev->transport, pbLogo, ulLen));
    });
}

// Sends the first settings, then the second, then applies them, each step running only if the one
// before succeeded. With ulApply 0 both are sent but not applied. If the second fails, the first
// has already been sent and the apply step is skipped.
SUITE_EXPORT ULONG VLF_SetReaderSettings(DEVHANDLE hDev, BYTE* pbSettings1, ULONG ulLen1, BYTE* pbSettings2,
                                         ULONG ulLen2, ULONG ulApply) {
    return on_device(hDev, [&](gm_sc_dev* dev) -> ULONG {
        if ((pbSettings1 == nullptr && ulLen1 != 0) || (pbSettings2 == nullptr && ulLen2 != 0))
            return SAR_INVALIDPARAMERR;
        int32_t rc = ctl_SetReaderSettings(dev->transport, pbSettings1, ulLen1);
        if (rc == 0) rc = ctl_SetReaderSettings2(dev->transport, pbSettings2, ulLen2);
        if (rc == 0 && ulApply != 0) rc = ctl_ApplyReaderSettings(dev->transport);
        return command_result(rc);
    });
}

// Works purely on its arguments, with no lock and no token. It returns 0 on success and 1 for any
// refusal, so its result must not be read as a SAR code.
SUITE_EXPORT ULONG VLF_GenRemoteUnlockResponse(BYTE* pbChallenge, LPSTR szAdminPin, LPSTR szNewUserPin, BYTE* pbOut,
                                               ULONG* pulLen) {
    if (!pbChallenge || !szAdminPin || !szNewUserPin || !pbOut || !pulLen) return 1;
    std::vector<uint8_t> response = remote_unlock_response(pbChallenge, szAdminPin, szNewUserPin);
    // On entry pulLen is the room in pbOut. Were the response 48 bytes and the room 40, the call
    // would return 1 with both outputs untouched and the needed size not reported.
    if (response.size() > kUnlockWorkArea || *pulLen < response.size()) return 1;
    std::memcpy(pbOut, response.data(), response.size());
    *pulLen = static_cast<ULONG>(response.size());
    return 0;
}
