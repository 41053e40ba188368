/*
 * Forwards device operations to the one device proxy and returns its answers. The sector calls for
 * encryption and decryption both end in dev_exchange_sectors and differ only in the direction they
 * pass, so a change to the argument order has to be made in all three.
 */
#include "skf/commands/device_passthrough.h"

#include "skf/device/sc_device_proxy.h"

namespace skf {

namespace {

sc_device_proxy& proxy() { return sc_device_proxy::instance(); }

}  // namespace

int32_t dev_transport_type(device_base* device, uint32_t* type) {
    // The proxy writes a signed value, so it lands in a local first; this also keeps *type
    // untouched on failure.
    int32_t value = 0;
    // Whatever non-zero code the proxy gives, the caller sees 1.
    if (proxy().transport_type(device, &value) != 0) return 1;
    // type may be null when the caller only wants to know whether the query succeeds.
    if (type != nullptr) *type = static_cast<uint32_t>(value);
    return 0;
}

int32_t dev_query_max_transfer(device_base* device, uint32_t* value) {
    return proxy().query_max_transfer(device, value);
}

int32_t dev_vendor_control(device_base* device, uint32_t on) { return proxy().vendor_control(device, on); }

// encrypt is 1 or 0 in the fixed-direction forms below. The proxy's result goes back as it is,
// without a mapping to other codes.
int32_t dev_exchange_sectors(device_base* device, uint32_t alg_id, uint32_t encrypt, uint32_t app_id,
                             uint32_t cont_id, uint32_t key_id, uint32_t first_chunk, const BYTE* iv,
                             uint32_t iv_length, const BYTE* in, uint32_t in_length, BYTE* out,
                             uint32_t* out_length) {
    return proxy().exchange_sectors(device, alg_id, encrypt, app_id, cont_id, key_id, first_chunk, iv, iv_length,
                                    in, in_length, out, out_length);
}

int32_t dev_encrypt_sectors(device_base* device, uint32_t alg_id, uint32_t app_id, uint32_t cont_id,
                            uint32_t key_id, uint32_t first_chunk, const BYTE* iv, uint32_t iv_length,
                            const BYTE* in, uint32_t in_length, BYTE* out, uint32_t* out_length) {
    // The literal 1 fills the encrypt parameter, between alg_id and app_id.
    return dev_exchange_sectors(device, alg_id, 1, app_id, cont_id, key_id, first_chunk, iv, iv_length, in,
                                in_length, out, out_length);
}

int32_t dev_decrypt_sectors(device_base* device, uint32_t alg_id, uint32_t app_id, uint32_t cont_id,
                            uint32_t key_id, uint32_t first_chunk, const BYTE* iv, uint32_t iv_length,
                            const BYTE* in, uint32_t in_length, BYTE* out, uint32_t* out_length) {
    return dev_exchange_sectors(device, alg_id, 0, app_id, cont_id, key_id, first_chunk, iv, iv_length, in,
                                in_length, out, out_length);
}

}  // namespace skf
