// The PC/SC transport: one reader, one card connection, T=1 headers, reconnection after a card
// reset or a restart of the smart-card service.
#pragma once

#include <chrono>
#include <thread>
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
    // The longest wait for another handle's transaction on the card; then SCARD_E_TIMEOUT.
    static constexpr uint32_t kCardWaitMs = 10000;
    // A transaction taken over from a kept one is kept again only while younger than this; an older
    // one ends, and the process's next one begins after a pause longer than the others' polls.
    static constexpr uint32_t kKeptReuseMs = 50;
    static constexpr uint32_t kYieldMs = 3;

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
    // error (SCARD_E_TIMEOUT after kCardWaitMs). A reset or removed card is reconnected once and
    // the transaction tried again. A kept transaction is taken over by the outer hold.
    int32_t hold_card();
    void release_card();
    // The outer hold's transaction stays after its release, until the device's next command or
    // hold, or until end_kept_card after `ms` (a challenge handed to the caller and its answer).
    void keep_card(uint32_t ms);
    // Ends a kept transaction whose time is up: true when one was ended.
    bool end_kept_card(std::chrono::steady_clock::time_point now);
    // The time a kept transaction ends; false when none is kept.
    bool kept_until(std::chrono::steady_clock::time_point* until) const;
    // Whether the kept transaction was kept by a call of the calling thread.
    bool kept_by_this_thread() const { return kept_ && kept_by_ == std::this_thread::get_id(); }
    // A challenge kept for the caller lost its transaction before the caller's next hold: the card
    // may have taken other commands since. Cleared by the next keep_card.
    bool challenge_lapsed() const { return lapsed_; }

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
    // SCardBeginTransaction once the card is free of other handles' transactions, at most kCardWaitMs.
    LONG begin_within_bound();
    // Ends a kept transaction before a command or hold of another sequence.
    void end_kept();
    // A call that waited for the card past the platform's bound fails with SCARD_E_TIMEOUT, and its
    // connection to the service is gone: noted here, and made anew before the next command or hold.
    LONG noted(LONG rv);
    int32_t reconnect_after_cut();


    char reader_name_[257];
    char lock_name_[257];
    int32_t state_ = kDevAnyState;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    bool seated_ = false;
    bool cut_ = false;  // the connection was cut by the bound of a wait for the card
    DWORD protocol_ = SCARD_PROTOCOL_T1;
    uint8_t reply_[kBufferSize];
    int32_t reply_length_ = 0;
    uint32_t timeout_ms_ = 0;
    int holds_ = 0;
    bool kept_ = false;
    uint32_t keep_for_ = 0;  // set by keep_card, taken by the outer release
    bool lapsed_ = false;
    bool taken_over_ = false;  // the transaction was kept by an earlier call
    std::thread::id kept_by_;  // the thread whose call kept it
    std::chrono::steady_clock::time_point began_{};
    std::chrono::steady_clock::time_point kept_until_{};
    std::chrono::steady_clock::time_point yield_until_{};
};

}  // namespace skf
