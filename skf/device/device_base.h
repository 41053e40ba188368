// The transport interface below the device proxy: 26 operations in a fixed order. A transport
// replaces the ones it needs; the base answers are part of the contract, callers test for them.
#pragma once

#include <cstdint>

#include "skf/device/device_locker.h"

namespace skf {

// Device states kept by the transports and set by the reader manager and the proxy.
enum : int32_t {
    kDevPresent = 0,
    kDevNew = 1,
    kDevGone = 2,
    kDevAnyState = 3,  // base answer; as a filter: any state
};

// Transport type codes.
enum : int32_t {
    kTransportNone = 0,
    kTransportHid = 1,
    kTransportPcsc = 2,
};

// receive and receive_ex of any transport: the caller's room is smaller than the reply
// (SCARD_E_INSUFFICIENT_BUFFER).
constexpr int32_t kReplyNoRoom = static_cast<int32_t>(0x80100008u);

class device_base {
public:
    device_base();
    // The transport closes its connection; the base then frees both named mutexes.
    virtual ~device_base();
    device_base(const device_base&) = delete;
    device_base& operator=(const device_base&) = delete;

    // 1: opens (or reopens) the OS connection; 0 or a transport error.
    virtual int32_t open();
    // 2: closes the OS connection; safe when closed.
    virtual int32_t close();
    // 3: no caller.
    virtual int32_t reserved3(uint32_t a, uint32_t b, uint32_t c);
    // 4: sends one encoded command and keeps the whole reply (data, SW1 SW2) for receive.
    virtual int32_t send(const uint8_t* command, uint32_t length);
    // 5: copies the kept reply; *length in: the room of the buffer, out: the reply length. A reply
    // larger than the room is refused with nothing written.
    virtual int32_t receive(uint8_t* out, uint32_t* length);
    // 6: vendor frame: 16-byte command block followed by data.
    virtual int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data,
                            uint32_t length);
    // 7: answer to a vendor frame; *length in: the room of out, out: received. A reply larger than
    // the room is refused with nothing written.
    virtual int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out,
                               uint32_t* length);
    // 8: send then receive; 0, 1 when send failed, 2 when receive failed.
    virtual int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length);
    // 9: reply wait of the next exchange (0 = transport default).
    virtual int32_t set_timeout(uint32_t ms);
    // 10: OS path of the device (PC/SC: the reader name), or null.
    virtual const char* path();
    // 11: the device's name as callers see it, or null.
    virtual const char* lock_name();
    // 12: a name read from the token.
    virtual void set_lock_name(const char* name);
    // 13, 14: device state.
    virtual int32_t set_state(int32_t state);
    virtual int32_t state();
    // 15: transport type code.
    virtual int32_t transport_type();
    // 16: 0 while the device is present, nonzero when it is gone.
    virtual int32_t check_removed();
    // 17: OS handle of the open device.
    virtual uint32_t os_handle();
    // 18 to 22: device and transaction mutexes; 0, or 1 when a mutex cannot be opened.
    virtual int32_t lock_by_name(uint32_t timeout_ms, const char* name);
    virtual int32_t lock(uint32_t timeout_ms);
    virtual int32_t unlock();
    virtual int32_t begin_transaction(uint32_t timeout_ms);
    virtual int32_t end_transaction();
    // 23: largest single transfer of the fast data path.
    virtual int32_t query_max_transfer(uint32_t* value);
    // 24: one-byte vendor control (1 on, 0 off).
    virtual int32_t vendor_control(uint32_t on);
    // 25: fast cipher data exchange; *out_length in: room, out: bytes produced.
    virtual int32_t exchange_sectors(uint32_t alg_id, uint32_t encrypt, uint32_t app_id, uint32_t cont_id,
                                     uint32_t key_id, uint32_t first_chunk, const uint8_t* iv,
                                     uint32_t iv_length, const uint8_t* in, uint32_t in_length,
                                     uint8_t* out, uint32_t* out_length);

protected:
    device_mutex_locker device_locker_;
    device_mutex_locker transaction_locker_;
};

}  // namespace skf
