// The PC/SC transport: one reader, one card connection, T=1 headers, reconnection after a card
// reset or a restart of the smart-card service.
#pragma once

#include <cstdint>

#include "platform/pcsc.h"
#include "skf/device/device_base.h"

namespace skf {

class device_winscard : public device_base {
public:
    static constexpr uint32_t kBufferSize = 2048;
    static constexpr int kConnectAttempts = 10;
    static constexpr uint32_t kRemovedCardWaitMs = 1000;
    static constexpr int32_t kNoConnection = 31;
    static constexpr int32_t kNoReply = 3;

    explicit device_winscard(const char* reader_name);
    // Around an existing card connection; no context of its own.
    device_winscard(const char* reader_name, SCARDHANDLE card);
    ~device_winscard() override;

    int32_t open() override;
    int32_t close() override;
    int32_t send(const uint8_t* command, uint32_t length) override;
    int32_t receive(uint8_t* out, uint32_t* length) override;
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override;
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override;
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override;
    int32_t set_timeout(uint32_t ms) override;
    const char* path() override { return reader_name_; }
    const char* lock_name() override { return reader_name_; }
    void set_lock_name(const char* name) override;
    int32_t set_state(int32_t state) override;
    int32_t state() override { return state_; }
    int32_t transport_type() override { return kTransportPcsc; }
    int32_t begin_transaction(uint32_t timeout_ms) override;
    int32_t end_transaction() override;

    // The card in a PC/SC transaction until the matching release (holds nest): 0 or the PC/SC
    // error. A reset or removed card is reconnected once and the transaction tried again.
    int32_t hold_card();
    void release_card();

    SCARDHANDLE card() const { return card_; }
    // A token was connected, whatever became of the connection since (a failed reopen, a lost link).
    bool seated() const { return seated_; }
    SCARDCONTEXT context() const { return context_; }
    const char* stored_lock_name() const { return lock_name_; }

private:
    // One SCardConnectA into card_ and protocol_.
    LONG connect_once();
    LONG transmit_raw(const uint8_t* command, uint32_t length, uint8_t* out, DWORD* out_length);
    LONG recover(LONG error);
    // One command while another handle holds the card: it waits for that transaction to end, in a
    // transaction of its own.
    LONG transmit_after_other(const uint8_t* command, uint32_t length, uint8_t* out, DWORD* out_length);

    char reader_name_[257];
    char lock_name_[257];
    int32_t state_ = kDevAnyState;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    bool seated_ = false;
    DWORD protocol_ = SCARD_PROTOCOL_T1;
    uint8_t reply_[kBufferSize];
    int32_t reply_length_ = 0;
    uint32_t timeout_ms_ = 0;
    int holds_ = 0;
};

}  // namespace skf
