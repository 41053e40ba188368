// The one way from the layers above to a device: every request first finds the device in the
// reader manager's list, so a deleted device is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "skf/device/device_node.h"

class sc_apdu;

namespace skf {

class device_base;
class device_discover;

// Results of sc_exchange_apdu.
enum : int32_t {
    kExchangeOk = 0,
    kExchangeSizeFailed = 1,
    kExchangeEncodeFailed = 2,
    kExchangeNoDevice = 3,
    kExchangeShortReply = 6,
    kExchangeTransportFailed = 7,
};

class sc_device_proxy {
public:
    static sc_device_proxy& instance();

    explicit sc_device_proxy(device_discover* manager = nullptr);

    void bind();
    // Points the proxy at another manager (tests); the iterator is cleared.
    void bind(device_discover* manager);
    device_discover* manager() const { return manager_; }

    device_base* find_device(device_base* device);
    device_node* node_of(device_base* device);

    int32_t refresh(const char* filter);
    int32_t enumerate(int32_t* listed, int32_t* gone, int32_t* added, const char* filter);
    int32_t drop_removed();
    int32_t mark_emptied();
    int32_t mark_filled();
    std::vector<std::string> token_readers();
    device_base* create_device(const char* reader_name, uintptr_t card_handle);
    device_base* first();
    device_base* next();
    // In a fork child: the lock is made anew (a thread of the parent may have held it) and the
    // parent's devices are dropped; the child lists its own.
    void forget_parent_devices();

    int32_t find_by_name(const char* name, device_base** device);
    int32_t open(device_base* device);
    int32_t open_by_name(const char* name, device_base** device);
    int32_t close(device_base* device);
    int32_t state(device_base* device, int32_t* state);
    const char* name(device_base* device);
    int32_t set_lock_name(device_base* device, const char* name);
    int32_t remove(device_base* device);
    int32_t transport_type(device_base* device, int32_t* type);
    int32_t os_handle(device_base* device, uint32_t* handle);

    // Raw command: not listed 1, send failed 2, receive failed 3, else 0. The reply buffer must
    // hold the transport's largest reply (2048 bytes).
    int32_t transmit(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                     uint32_t* reply_length);
    // Result 1 when not listed (status 0x8002); else 0 with status 0x9000, 0x8003 or 0x8004.
    int32_t transmit_apdu(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                          uint32_t* reply_length, uint32_t* status_word, uint32_t timeout_ms);
    // 0 while listed and present; 1 not listed; 2 found removed (closed, marked gone, deleted).
    int32_t check_removed(device_base* device);
    // Sends one command and parses its reply into the object. Result 0 with the token's status
    // word, else the kExchange* code with a pseudo status word.
    int32_t sc_exchange_apdu(device_base* device, sc_apdu* command, uint32_t* status_word);

    int32_t send_ex(device_base* device, const uint8_t* header, uint32_t header_length, const uint8_t* data,
                    uint32_t length);
    // 0; 1 when the device is not listed; 2 when the transport fails; 3 when the reply does not fit
    // the room given in *length (nothing written).
    int32_t receive_ex(device_base* device, const uint8_t* header, uint32_t header_length, uint8_t* out,
                       uint32_t* length);
    int32_t begin_transaction(device_base* device, uint32_t timeout_ms);
    int32_t begin_transaction_wait(device_base* device);
    int32_t end_transaction(device_base* device);
    // A PC/SC transaction on the device's card for a sequence of commands (see card_hold): 0, 1
    // when the device is not listed, or the transport's error. Other transports hold nothing.
    int32_t hold_card(device_base* device);
    void release_card(device_base* device);
    // The outer hold's transaction stays for the device's next call, at most `ms` (see
    // device_winscard::keep_card).
    void keep_card(device_base* device, uint32_t ms);
    // Whether a device of this process keeps its card between calls.
    bool keeps_card();
    // Whether a challenge kept for the caller lost its transaction before the caller's next hold.
    bool challenge_lapsed(device_base* device);
    // Ends now the transactions that calls of the calling thread kept (another thread's challenge
    // stays), unless another thread of the process is in the proxy.
    void end_kept_cards();
    // Ends now every transaction a device of this process keeps, once no other thread is in the
    // proxy (after a short wait; the exit handler's).
    void end_all_kept_cards();
    // Ends the kept transactions whose time is up; the end of the earliest one left (or max).
    std::chrono::steady_clock::time_point end_due_kept_cards();
    int32_t query_max_transfer(device_base* device, uint32_t* value);
    int32_t vendor_control(device_base* device, uint32_t on);
    int32_t exchange_sectors(device_base* device, uint32_t alg_id, uint32_t encrypt, uint32_t app_id,
                             uint32_t cont_id, uint32_t key_id, uint32_t first_chunk, const uint8_t* iv,
                             uint32_t iv_length, const uint8_t* in, uint32_t in_length, uint8_t* out,
                             uint32_t* out_length);

private:
    // Under the proxy's lock.
    void end_kept_cards_of(bool this_thread_only);

    device_discover* manager_ = nullptr;
    device_node* iterator_ = nullptr;
};

// Holds the proxy's lock across several calls that belong together (a vendor frame and the read of
// its answer), so that no other exchange replaces the transport's reply in between.
class sc_exchange_guard {
public:
    sc_exchange_guard();
    ~sc_exchange_guard();
    sc_exchange_guard(const sc_exchange_guard&) = delete;
    sc_exchange_guard& operator=(const sc_exchange_guard&) = delete;
};

// sc_device_proxy::instance().sc_exchange_apdu: the command layer's exchange.
int32_t sc_exchange_apdu(device_base* device, sc_apdu* command, uint32_t* status_word);

}  // namespace skf
