/*
 * Carries out the exchange and reply rules that the command functions share. Control runs from
 * exchange_command, which sets the result from the status word, to reply_of and then copy_within.
 * last_status_word is shared state that each new exchange or refusal overwrites, so read it before
 * the next command.
 */
#include "skf/commands/command_run.h"

#include <cstring>

#include "skf/device/sc_device_proxy.h"
#include "skf/frame/status_word.h"

namespace skf {

namespace {

bool is_accepted(uint32_t status_word, accepted_sw accepted) {
    if (status_word == kSwOk) return true;
    return accepted == accepted_sw::more_data && status_word == kSwMoreData;
}

}  // namespace

int32_t refuse_command() {
    // Nothing was sent, so without this the status word of an earlier command would still stand.
    last_status_word = kSwEncodeFailed;
    return kCmdExchangeFailed;
}

int32_t card_not_held() {
    last_status_word = kSwSendFailed;
    return kCmdExchangeFailed;
}

int32_t exchange_command(device_base* device, sc_apdu* command, accepted_sw accepted) {
    // A builder that refuses its input yields an empty pointer, which ends here.
    if (command == nullptr) return refuse_command();
    if (sc_exchange_apdu(device, command, &last_status_word) != 0) return kCmdExchangeFailed;
    return is_accepted(last_status_word, accepted) ? kCmdOk : kCmdStatusRefused;
}

command_reply reply_of(const sc_apdu& command) {
    LONG length = 0;
    const BYTE* data = command.response(&length);
    // A missing, zero or negative length becomes one empty reply, so the cast to ULONG cannot turn
    // a negative length into a huge one.
    if (data == nullptr || length <= 0) return {nullptr, 0};
    return {data, static_cast<ULONG>(length)};
}

int32_t copy_within(const BYTE* data, ULONG length, BYTE* out, ULONG capacity) {
    if (length > capacity) return kCmdReplyLength;
    if (length != 0) {
        // An empty reply needs no buffer, but a non-empty one with out null is answered like a
        // reply that is too long.
        if (out == nullptr) return kCmdReplyLength;
        std::memcpy(out, data, length);
    }
    return kCmdOk;
}

int32_t run_status(device_base* device, sc_apdu_ptr command, accepted_sw accepted) {
    return exchange_command(device, command.get(), accepted);
}

int32_t run_capacity(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG capacity) {
    return run_command(device, std::move(command), accepted_sw::ok_only,
                       [&](const command_reply& reply) { return copy_within(reply.data, reply.length, out, capacity); });
}

int32_t run_in_out(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG* length, accepted_sw accepted,
                   bool size_reported) {
    if (length == nullptr) return refuse_command();
    return run_command(device, std::move(command), accepted, [&](const command_reply& reply) {
        const int32_t rc = copy_within(reply.data, reply.length, out, *length);
        // With room for 16 and a reply of 20 the result is 3; *length stays 16, or becomes 20 when
        // size_reported is set.
        if (rc == kCmdOk || size_reported) *length = reply.length;
        return rc;
    });
}

int32_t run_unchecked(device_base* device, sc_apdu_ptr command, ULONG asked, BYTE* out, ULONG* length) {
    if (length == nullptr) return refuse_command();
    return run_command(device, std::move(command), accepted_sw::ok_only, [&](const command_reply& reply) {
        // With *length 0 and asked 32 the room is 32, so out must really have that many bytes.
        const ULONG room = *length > asked ? *length : asked;
        const int32_t rc = copy_within(reply.data, reply.length, out, room);
        if (rc == kCmdOk) *length = reply.length;
        return rc;
    });
}

}  // namespace skf
