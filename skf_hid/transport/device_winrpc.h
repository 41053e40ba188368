// Mass-storage transport of protected-mode processes: every operation is one record to the I/O
// broker, which drives the token. Lengths in the broker's replies are bounded by the record and the
// caller's room; what does not fit is refused with 1.
#pragma once

#include "skf_hid/transport/device_win_base.h"

namespace skf {

class device_winrpc : public device_win_base {
public:
    static constexpr uint32_t kDataRoom = 2072;
    static constexpr uint32_t kBulkDataRoom = 16384;
    static constexpr uint32_t kNameLimit = 259;

    explicit device_winrpc(const char* path);
    // Closes the broker's handle when it is open.
    ~device_winrpc() override;

    int32_t open() override;
    int32_t close() override;
    int32_t send(const uint8_t* command, uint32_t length) override;
    int32_t receive(uint8_t* out, uint32_t* length) override;
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override;
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override;
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override;
    int32_t transport_type() override { return kTransportNone; }
    // INQUIRY through the broker: 0 present, 1 failed, 2 gone.
    int32_t check_removed() override;
    int32_t lock(uint32_t timeout_ms) override;
    int32_t unlock() override;
    int32_t query_max_transfer(uint32_t* value) override;
    int32_t vendor_control(uint32_t) override { return 0; }
    int32_t exchange_sectors(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                             const uint8_t*, uint32_t, uint8_t*, uint32_t*) override {
        return 0;
    }
    uint32_t os_handle() override { return static_cast<uint32_t>(broker_handle_); }

    int32_t broker_handle() const { return broker_handle_; }

private:
    static constexpr int32_t kClosed = -1;

    char device_key_[kTextSize];
    int32_t broker_handle_ = kClosed;
    device_mutex_locker rpc_locker_;
};

}  // namespace skf
