// The common shape of every APDU command function: exchange, status-word test, reply decoding.
// The command object is owned here and freed on every way out.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/types.h"
#include "skf/apdu/sc_apdu.h"
#include "skf/frame/status_word.h"

namespace skf {

class device_base;

// Status words a command accepts besides 0x9000.
enum class accepted_sw {
    ok_only,
    more_data,  // 0x6A9E: the token has more data for a later command
};

// A command whose builder refused its input: last_status_word 0x8001, result 1.
int32_t refuse_command();
// A sequence whose card could not be held: status 0x8003, kCmdExchangeFailed.
int32_t card_not_held();

// Exchanges the command and tests its status word: 0, 1 (exchange failed, or no command) or 2
// (status word not accepted). On 0 the reply stays in the command object.
int32_t exchange_command(device_base* device, sc_apdu* command, accepted_sw accepted);

// The reply of a command after an accepted exchange.
struct command_reply {
    const BYTE* data;
    ULONG length;
};

command_reply reply_of(const sc_apdu& command);

// Runs the command and hands its reply to decode (an int32_t (const command_reply&) callable),
// whose answer becomes the result.
template <class Decode>
int32_t run_command(device_base* device, sc_apdu_ptr command, accepted_sw accepted, Decode&& decode) {
    const int32_t rc = exchange_command(device, command.get(), accepted);
    if (rc != 0) return rc;
    return decode(reply_of(*command));
}

// Reply rules. Each frees the command and answers the command result.

// Status only; the reply is dropped.
int32_t run_status(device_base* device, sc_apdu_ptr command, accepted_sw accepted = accepted_sw::ok_only);
// Reply longer than the capacity: 3; else copied to the start of out, length not reported.
int32_t run_capacity(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG capacity);
// *length in: capacity, out: reply length. Longer than the capacity: 3 with *length unchanged, or
// with *length set to the reply length when size_reported.
int32_t run_in_out(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG* length,
                   accepted_sw accepted = accepted_sw::ok_only, bool size_reported = false);
// The command asked for at most `asked` bytes (its Le). *length in: the room of out, taken as at
// least `asked` (callers may pass 0); out: the reply length. A token that answers more than that
// room gives 3 with *length unchanged and nothing copied.
int32_t run_unchecked(device_base* device, sc_apdu_ptr command, ULONG asked, BYTE* out, ULONG* length);

// Fields rule: a reply shorter than min_length gives 3 and writes no output; else decode (a
// void (const BYTE* data, ULONG length) callable) cuts the reply into the caller's outputs.
template <class Decode>
int32_t run_fields(device_base* device, sc_apdu_ptr command, ULONG min_length, Decode&& decode) {
    return run_command(device, std::move(command), accepted_sw::ok_only, [&](const command_reply& reply) {
        if (reply.length < min_length) return kCmdReplyLength;
        decode(reply.data, reply.length);
        return kCmdOk;
    });
}

// Stores a field in an optional output.
template <class T, class V>
inline void put_field(T* out, V value) {
    if (out != nullptr) *out = static_cast<T>(value);
}

// Copies a reply under the capacity rule (3 when longer). Out may be null when length is 0.
int32_t copy_within(const BYTE* data, ULONG length, BYTE* out, ULONG capacity);

}  // namespace skf
