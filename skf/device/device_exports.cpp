/*
 * Carries out the device-level SKF calls. A handle is looked up in gm_sc_dev_list, the command
 * goes out through that device's transport, and a failure comes back as a SAR code. connect_dev
 * puts a device into the list and disconnect_dev takes it out, so a handle is good only between
 * the two. Calls that send commands to the token hold a lock object for their whole length; the
 * lock and transaction calls go to the proxy without one.
 */
#include "skf/device/device_exports.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/commands/cmd_vendor.h"
#include "skf/device/card_hold.h"
#include "skf/device/device_base.h"
#include "skf/device/device_listing.h"
#include "skf/device/kept_card_guard.h"
#include "skf/device/login_counts.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/sar_error.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "skf/objects/token_dev_info.h"

namespace skf {
namespace {

constexpr uint32_t kEnumScratch = 4096;
constexpr uint32_t kNameEstimate = 32;
constexpr uint32_t kRandomPiece = 1024;
// The random bytes of a device-authentication challenge.
constexpr uint32_t kChallengeLength = 8;
constexpr uint32_t kLabelLimit = 32;

gm_sc_dev* find_dev(DEVHANDLE handle) { return gm_sc_dev_list::instance().find_device(handle_value(handle)); }

// Reads the 288-byte record of a connected device.
uint32_t read_dev_info(gm_sc_dev* dev, uint8_t record[kDevInfoSize]) {
    // Cleared first, so that bytes the command does not write read as zero.
    std::memset(record, 0, kDevInfoSize);
    int32_t rc = cmd_GetDevInfo(dev->transport, record, kDevInfoSize);
    return rc == 0 ? SAR_OK : command_error(rc);
}

// A disconnect ends the logins of the device's applications; the last one on the token clears it.
void end_device_logins(gm_sc_dev* dev) {
    for (vl_node* n = dev->applications.head(); n; n = n->next) {
        auto* app = static_cast<gm_sc_app*>(n->payload);
        if (login_counted(dev, app))
            end_login(dev, app, [&] { cmd_ClearSecureState(dev->transport, app->app_id); });
    }
}

}  // namespace

uint32_t enum_dev(BOOL, char* names, uint32_t* size) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (size == nullptr) return SAR_INVALIDPARAMERR;
    int32_t listed = sc_dev_refresh(device_filter_string());
    // A negative answer is treated like an empty list: success with size 0.
    if (listed <= 0) {
        *size = 0;
        return SAR_OK;
    }
    // A size query gets an estimate, not the real length: 3 devices give 3 * 32 + 2 = 98. The call
    // that brings a buffer is checked against the real length below.
    if (names == nullptr) {
        *size = static_cast<uint32_t>(listed) * kNameEstimate + 2;
        return SAR_OK;
    }
    std::vector<char> scratch(kEnumScratch, '\0');
    // The byte held back is for the zero that closes the list. An empty listing gets no closing
    // zero and ends with size 0.
    uint32_t length = list_named_devices(scratch.data(), kEnumScratch - 1, kDevAnyState);
    if (length) scratch[length++] = '\0';
    if (*size < length) {
        *size = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (length) std::memcpy(names, scratch.data(), length);
    *size = length;
    return SAR_OK;
}

uint32_t connect_dev(const char* name, DEVHANDLE* device) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (name == nullptr || name[0] == '\0' || device == nullptr) return SAR_INVALIDPARAMERR;
    // Owned here until the list takes it over, so each failing return below frees it.
    std::unique_ptr<gm_sc_dev> dev(new gm_sc_dev(name));
    uint32_t rc = dev->connect();
    // Only answer 1 is tried again, and only once: the device list is refreshed, gone devices are
    // dropped and the rest are listed, after which connect may find the name. The names in scratch
    // are not used.
    if (rc == 1) {
        if (sc_dev_refresh(device_filter_string()) <= 0) return SAR_DEVICE_REMOVED;
        sc_dev_drop_removed();
        std::vector<char> scratch(kEnumScratch, '\0');
        list_named_devices(scratch.data(), kEnumScratch, kDevAnyState);
        rc = dev->connect();
    }
    // After the second try 1 and 2 both mean that the device is not there; other nonzero values
    // are already the caller's error code.
    if (rc == 1 || rc == 2) return SAR_DEVICE_REMOVED;
    if (rc != 0) return rc;
    *device = handle_of(dev->value);
    gm_sc_dev_list::instance().append(dev.release());
    return SAR_OK;
}

uint32_t disconnect_dev(DEVHANDLE handle) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    // The order matters: the transaction and the logins are ended through dev and its transport,
    // so the removal from the list comes last and dev is not touched after it.
    if (dev->name[0] != '\0') sc_dev_end_transaction(dev->transport);
    end_device_logins(dev);
    gm_sc_dev_list::instance().remove_device(dev);
    return SAR_OK;
}

uint32_t get_dev_state(const char* name, uint32_t* state) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (state == nullptr) return SAR_INVALIDPARAMERR;
    *state = 0;
    // A null or unknown name is no error: the state stays 0 and the call succeeds. State 1 takes
    // more than being listed, since the token must also answer the capacity command with a nonzero
    // value.
    device_base* device = name ? sc_dev_find(name) : nullptr;
    ULONG capacity = 0;
    if (device && cmd_GetFSMaxCap(device, &capacity) == 0 && capacity != 0) *state = 1;
    return SAR_OK;
}

uint32_t set_label(DEVHANDLE handle, const char* label) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    // At most 31 bytes pass; a label of 32 is refused before any command is sent.
    if (dev == nullptr || label == nullptr || std::strlen(label) >= kLabelLimit) return SAR_INVALIDPARAMERR;
    int32_t rc = cmd_SetLabel(dev->transport, label);
    return rc == 0 ? SAR_OK : command_error(rc);
}

uint32_t get_dev_info(DEVHANDLE handle, DEVINFO* info) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr || info == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kDevInfoSize];
    uint32_t rc = read_dev_info(dev, record);
    if (rc != SAR_OK) return rc;
    // Converted in a local copy, so the caller's structure is written only after the record was
    // read, and fields the conversion leaves alone are zero.
    DEVINFO converted;
    std::memset(&converted, 0, sizeof(converted));
    token_record_to_devinfo(record, &converted);
    std::memcpy(info, &converted, sizeof(converted));
    return SAR_OK;
}

uint32_t get_device_caps(DEVHANDLE handle, DEVINFO* info, uint32_t* caps, uint32_t* caps2) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr || info == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kDevInfoSize];
    uint32_t rc = read_dev_info(dev, record);
    if (rc != SAR_OK) return rc;
    DEVINFO converted;
    std::memset(&converted, 0, sizeof(converted));
    token_record_to_devinfo(record, &converted);
    std::memcpy(info, &converted, sizeof(converted));
    // Both outputs are optional. Each is a big-endian 16-bit field of the record: bytes 01 02 give
    // 258.
    if (caps) *caps = load_be16(record + kDevInfoCaps2);
    if (caps2) *caps2 = load_be16(record + kDevInfoCaps);
    return SAR_OK;
}

uint32_t get_short_dev_info(DEVHANDLE handle, char* first, char* second) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr || first == nullptr || second == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kShortDevInfoSize] = {};
    int32_t rc = cmd_GetShortDevInfo(dev->transport, record, sizeof(record));
    if (rc != 0) return command_error(rc);
    const char* text = reinterpret_cast<const char*>(record);
    // The record holds two texts of up to 32 bytes each. A shorter one is copied with its zero, so
    // 5 characters take 6 bytes; a full one is copied as 32 bytes without a zero. Each output
    // needs room for 32 bytes.
    std::memcpy(first, text, strnlen(text, 32) + (strnlen(text, 32) < 32 ? 1 : 0));
    std::memcpy(second, text + 32, strnlen(text + 32, 32) + (strnlen(text + 32, 32) < 32 ? 1 : 0));
    return SAR_OK;
}

uint32_t lock_dev(DEVHANDLE handle, uint32_t timeout_ms) {
    gm_sc_dev* dev = find_dev(handle);
    // An unknown handle holds no lock: it is not reported as locked.
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    return static_cast<uint32_t>(sc_dev_lock(dev->transport, timeout_ms));
}

uint32_t unlock_dev(DEVHANDLE handle) {
    // An unknown handle is answered with SAR_OK here, unlike in lock_dev, and the proxy's result
    // is not passed on.
    if (gm_sc_dev* dev = find_dev(handle)) sc_dev_end_transaction(dev->transport);
    return SAR_OK;
}

uint32_t begin_transaction(DEVHANDLE handle) {
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    return static_cast<uint32_t>(sc_dev_begin_transaction(dev->transport));
}

uint32_t end_transaction(DEVHANDLE handle) {
    gm_sc_dev* dev = find_dev(handle);
    // Nothing is left to end for a handle already disconnected, as disconnect_dev ends the
    // transaction itself.
    if (dev == nullptr) return SAR_OK;
    return static_cast<uint32_t>(sc_dev_end_transaction(dev->transport));
}

uint32_t transmit(DEVHANDLE handle, const BYTE* command, uint32_t length, BYTE* reply, uint32_t* reply_length) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr || command == nullptr || reply_length == nullptr) return SAR_INVALIDPARAMERR;
    // The room is read from *reply_length before the call, which then uses the same variable for
    // the reply's length. Without a reply buffer the room is 0.
    int32_t rc = sc_dev_transmit(dev->transport, command, length, reply, reply ? *reply_length : 0, reply_length);
    // Answer 2 means too little room. For a caller that passed no buffer this is the expected end
    // of a size query, hence SAR_OK.
    if (rc == 2) return reply ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    return rc == 0 ? SAR_OK : sw_to_sar_error();
}

uint32_t gen_random(DEVHANDLE handle, BYTE* out, uint32_t length) {
    kept_card_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = find_dev(handle);
    if (dev == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
    // Filled piece by piece and copied out at the end, so a failure in a later piece leaves the
    // caller's buffer untouched.
    std::vector<BYTE> work(length);
    // A request of at most the 8 bytes of a device-authentication challenge may be what SKF_DevAuth
    // answers: the card stays with this handle until its next call, so that no other command
    // replaces the challenge in between. Longer requests are random data and hold nothing.
    std::optional<card_hold> hold;
    if (length <= kChallengeLength) {
        // Built inside the optional so that it lives until the function returns, not just to the
        // end of this block. An error return in the loop then releases the card through the
        // destructor.
        hold.emplace(dev->transport);
        if (!hold->held()) return SAR_FAIL;
    }
    for (uint32_t done = 0; done < length;) {
        // A length of 2500 is fetched as 1024, 1024 and 452 bytes; a length of 0 sends no command.
        uint32_t piece = length - done >= kRandomPiece ? kRandomPiece : length - done;
        int32_t rc = cmd_GenRandom(dev->transport, work.data() + done, piece);
        if (rc != 0) return command_error(rc);
        done += piece;
    }
    // Reached only when every piece succeeded, so a failed request does not keep the card for a
    // next call.
    if (hold) hold->keep();
    if (length) std::memcpy(out, work.data(), length);
    return SAR_OK;
}

}  // namespace skf
