/*
 * Runs the device, label, authentication and PIN commands against a token. Each function passes
 * its inputs to sc_dev_pin_builder and hands the resulting command to a runner; most need only the
 * status, while the information reads also return data. Challenges are inputs here, so the caller
 * must have obtained one before calling a PIN function that takes it.
 */
#include "skf/commands/cmd_dev_pin.h"

#include "skf/apdu/sc_dev_pin_builder.h"
#include "skf/commands/command_run.h"

namespace skf {

namespace {
using B = sc_dev_pin_builder;
}  // namespace

int32_t cmd_GetDevInfo(device_base* device, BYTE* out, ULONG capacity) {
    // out must have room for capacity bytes. The reply size is not returned, as capacity is passed
    // by value.
    return run_capacity(device, B::GetDevInfo(), out, capacity);
}

int32_t cmd_GetShortDevInfo(device_base* device, BYTE* out, ULONG capacity) {
    return run_capacity(device, B::GetShortDevInfo(), out, capacity);
}

int32_t cmd_SetLabel(device_base* device, const char* label) { return run_status(device, B::SetLabel(label)); }

int32_t cmd_SetSerialNumber(device_base* device, const char* serial_number) {
    return run_status(device, B::SetSerialNumber(serial_number));
}

int32_t cmd_DevAuth(device_base* device, ULONG key_index, const BYTE* data, ULONG length) {
    return run_status(device, B::DevAuth(key_index, data, length));
}

int32_t cmd_ChangeDevAuthKeyEx(device_base* device, const BYTE* data, ULONG length) {
    return run_status(device, B::ChangeDevAuthKeyEx(data, length));
}

int32_t cmd_GetPinInfo(device_base* device, ULONG pin_type, ULONG app_id, ULONG* max_retries,
                       ULONG* remaining_retries, ULONG* default_pin) {
    sc_apdu_ptr command = B::GetPinInfo(pin_type, app_id);
    // The builder may give null, so the expected length is set only on a real object. A null
    // command is still passed on, which leaves the refusal to run_fields.
    if (command) command->set_le(3);
    // The count of 3 equals the bytes read below and the length asked above, so all three change
    // together. A reply of 0A 08 00 gives 10 retries at most, 8 left and a flag of 0.
    return run_fields(device, std::move(command), 3, [&](const BYTE* r, ULONG) {
        put_field(max_retries, r[0]);
        put_field(remaining_retries, r[1]);
        put_field(default_pin, r[2]);
    });
}

int32_t cmd_VerifyPin(device_base* device, const BYTE* challenge, ULONG pin_type, ULONG app_id, const char* pin) {
    return run_status(device, B::VerifyPin(challenge, pin_type, app_id, pin));
}

int32_t cmd_ChangePin(device_base* device, const BYTE* challenge, ULONG pin_type, ULONG app_id,
                      const char* old_pin, const char* new_pin) {
    // Both PINs go into one command with the same challenge, so the old one is checked and
    // replaced in a single exchange.
    return run_status(device, B::ChangePin(challenge, pin_type, app_id, old_pin, new_pin));
}

int32_t cmd_UnblockPin(device_base* device, const BYTE* challenge, ULONG app_id, const char* admin_pin,
                       const char* new_user_pin) {
    // There is no PIN type argument: the roles are fixed by position, administrator PIN first and
    // new user PIN second.
    return run_status(device, B::UnblockPin(challenge, app_id, admin_pin, new_user_pin));
}

int32_t cmd_ReloadPin(device_base* device, const BYTE* challenge, ULONG app_id, const char* pin) {
    return run_status(device, B::ReloadPin(challenge, app_id, pin));
}

int32_t cmd_RemoteUnblockPin(device_base* device, ULONG app_id, const BYTE* data, ULONG length) {
    // The data block is forwarded as the caller prepared it, without a separate challenge
    // argument.
    return run_status(device, B::RemoteUnblockPin(app_id, data, length));
}

int32_t cmd_ClearSecureState(device_base* device, ULONG app_id) {
    return run_status(device, B::ClearSecureState(app_id));
}

int32_t cmd_VerifyPin_MS(device_base* device, ULONG pin_type, ULONG app_id, const BYTE* pin, ULONG length) {
    // The PIN comes as bytes with a length, unlike the C string of cmd_VerifyPin, so it may
    // contain zero bytes.
    return run_status(device, B::VerifyPin_MS(pin_type, app_id, pin, length));
}

int32_t cmd_UnblockPin_MS(device_base* device, ULONG app_id, const BYTE* admin_pin, ULONG admin_length,
                          const char* new_user_pin) {
    // The two forms are mixed here: the administrator PIN has an explicit length, while the new
    // user PIN is a C string that ends at its first zero byte.
    return run_status(device, B::UnblockPin_MS(app_id, admin_pin, admin_length, new_user_pin));
}

int32_t cmd_ChangePin_ms(device_base* device, ULONG pin_type, ULONG app_id, const BYTE* old_pin,
                         ULONG old_length, const BYTE* new_pin, ULONG new_length) {
    return run_status(device, B::ChangePin_ms(pin_type, app_id, old_pin, old_length, new_pin, new_length));
}

int32_t cmd_LedControl(device_base* device, ULONG led_mode, ULONG led_value) {
    return run_status(device, B::LedControl(led_mode, led_value));
}

}  // namespace skf
