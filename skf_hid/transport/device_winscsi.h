// Mass-storage transport: framed token commands and vendor blocks through SCSI pass-through on the
// token's CD-ROM interface.
#pragma once

#include "skf_hid/transport/device_win_base.h"
#include "skf_hid/transport/scsi_command.h"

namespace skf {

class device_winscsi : public device_win_base {
public:
    static constexpr uint32_t kSectorBuffer = 32768;

    explicit device_winscsi(const char* path);

    int32_t open() override;
    int32_t send(const uint8_t* command, uint32_t length) override;
    // 0, 1 transfer failed, 2 first byte not 0x12, 3 under 5 bytes, 4 length beyond the data.
    int32_t receive(uint8_t* out, uint32_t* length) override;
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override;
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override;
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override;
    int32_t transport_type() override { return kTransportNone; }
    // INQUIRY: 0 present, 1 the request failed, 2 gone.
    int32_t check_removed() override;
    int32_t query_max_transfer(uint32_t* value) override;
    int32_t vendor_control(uint32_t on) override;
    // The key identifier and direction go to the token; the rest of the core's cipher state stays
    // on the host. 0, 1 too long or the write part failed, 2 the read part failed, 3 no room.
    int32_t exchange_sectors(uint32_t alg_id, uint32_t encrypt, uint32_t app_id, uint32_t cont_id, uint32_t key_id,
                             uint32_t first_chunk, const uint8_t* iv, uint32_t iv_length, const uint8_t* in,
                             uint32_t in_length, uint8_t* out, uint32_t* out_length) override;

    // One request: 0, 1 timed out, 2 failed, 3 SCSI status not 0, 4 nothing returned, 5 refused.
    int32_t pass_through(scsi_pass_through_record* record, uint32_t* transferred, uint32_t wait_ms);
    // Data to or from the device with a block: 0, or 2 on any failure.
    int32_t data_out(const scsi_block block, const uint8_t* data, uint32_t length);
    int32_t data_in(const scsi_block block, uint8_t* data, uint32_t* length);

    uint32_t max_transfer() const { return max_transfer_; }

private:
    uint32_t wait_time() const;

    uint32_t max_transfer_ = 0;
};

}  // namespace skf
