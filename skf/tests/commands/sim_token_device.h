// A device_base transport over the in-process simulated token, and a device list that holds it,
// so command functions run against the token without PC/SC. Replies may also be scripted, and the
// vendor frames and pass-through operations are recorded.
#pragma once

#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "skf/device/device_base.h"
#include "skf/device/device_discover.h"
#include "skf/device/sc_device_proxy.h"
#include "testing/token/SimToken.h"

namespace skf_test {

using Bytes = std::vector<uint8_t>;

// One recorded call of send_ex or receive_ex. A null pointer and an empty buffer both leave an
// empty vector here.
struct vendor_frame {
    Bytes header;   // empty when no header was given
    Bytes data;
    // Set by receive_ex when the caller passed a length pointer; frames from send_ex leave it
    // false.
    bool has_length = false;
};

// send() obtains the reply at once and keeps it in reply_; receive() then hands it out. The token
// is held by reference and must outlive the device.
class sim_token_device : public skf::device_base {
public:
    explicit sim_token_device(sim_token::SimToken& token) : token_(token) {}

    int32_t open() override { return 0; }
    int32_t close() override { return 0; }

    // Scripted replies (data then SW1 SW2) are answered before the token is asked.
    void script(const Bytes& reply) { scripted_.push_back(reply); }

    // The command is recorded before it is answered, so failed sends are counted too. Scripted
    // replies are used in order, one for each command, and the token does not see a command
    // answered that way. An empty reply counts as a failed send, so scripting an empty vector
    // simulates one.
    int32_t send(const uint8_t* command, uint32_t length) override {
        Bytes apdu(command, command + length);
        sent.push_back(apdu);
        if (!scripted_.empty()) {
            reply_ = scripted_.front();
            scripted_.pop_front();
        } else {
            reply_ = token_.transmit(apdu);
        }
        return reply_.empty() ? 1 : 0;
    }
    int32_t receive(uint8_t* out, uint32_t* length) override {
        // A reply shorter than the two status bytes is not a valid answer.
        if (reply_.size() < 2 || length == nullptr) return 1;
        // On entry *length is the buffer size, on success the reply size. A buffer that is too
        // small fails with nothing copied and *length unchanged. The reply is kept, so a second
        // receive returns it again.
        if (*length < reply_.size()) return 1;
        std::memcpy(out, reply_.data(), reply_.size());
        *length = static_cast<uint32_t>(reply_.size());
        return 0;
    }
    // The result tells the stages apart: 1 when sending failed, 2 when receiving failed.
    int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override {
        if (send(command, length) != 0) return 1;
        return receive(out, out_length) != 0 ? 2 : 0;
    }
    int32_t set_timeout(uint32_t ms) override {
        timeouts.push_back(ms);
        return 0;
    }
    const char* path() override { return "Runmoor Velka BrioC 00 00"; }
    const char* lock_name() override { return "Runmoor Velka BrioC 00 00"; }
    int32_t transport_type() override { return type; }

    // Vendor frames are recorded and do not reach the token. Recording comes before the configured
    // result is returned, so a send that is made to fail still appears in sends_ex.
    int32_t send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) override {
        vendor_frame f;
        if (header) f.header.assign(header, header + header_length);
        if (data) f.data.assign(data, data + length);
        sends_ex.push_back(f);
        return send_ex_result;
    }
    int32_t receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) override {
        vendor_frame f;
        if (header) f.header.assign(header, header + header_length);
        f.has_length = length != nullptr;
        receives_ex.push_back(f);
        // A configured failure returns after recording but before out or *length is touched.
        if (receive_ex_result != 0) return receive_ex_result;
        if (out && length) {
            // Copies no more than the caller's buffer holds and reports the copied size: a 7-byte
            // answer into 16 bytes gives a length of 7 and leaves the other 9 bytes alone.
            const uint32_t n = static_cast<uint32_t>(ex_answer.size()) < *length ? static_cast<uint32_t>(ex_answer.size())
                                                                                  : *length;
            std::memcpy(out, ex_answer.data(), n);
            *length = n;
        }
        return 0;
    }
    int32_t query_max_transfer(uint32_t* value) override {
        if (value) *value = max_transfer;
        return 0;
    }
    int32_t vendor_control(uint32_t on) override {
        switches.push_back(on);
        return 0;
    }
    int32_t exchange_sectors(uint32_t alg_id, uint32_t encrypt, uint32_t app_id, uint32_t cont_id, uint32_t key_id,
                             uint32_t first_chunk, const uint8_t*, uint32_t iv_length, const uint8_t*,
                             uint32_t in_length, uint8_t*, uint32_t* out_length) override {
        // The order of these values is what tests compare against. No encryption takes place: out
        // is left untouched and the output length simply repeats the input length.
        sector_calls.push_back({alg_id, encrypt, app_id, cont_id, key_id, first_chunk, iv_length, in_length});
        if (out_length) *out_length = in_length;
        return 0;
    }

    // Commands as sent, the time-out set before each, vendor frames and pass-through calls.
    std::vector<Bytes> sent;
    std::vector<uint32_t> timeouts;
    std::vector<vendor_frame> sends_ex;
    std::vector<vendor_frame> receives_ex;
    std::vector<uint32_t> switches;
    std::vector<std::vector<uint32_t>> sector_calls;

    // Returned by transport_type(). Tests change it to make the commands take their HID path.
    int32_t type = skf::kTransportPcsc;
    int32_t send_ex_result = 0;
    int32_t receive_ex_result = 0;
    // Not used up by a receive: the same answer is given until a test replaces it.
    Bytes ex_answer;
    uint32_t max_transfer = 0;

private:
    sim_token::SimToken& token_;
    std::deque<Bytes> scripted_;
    Bytes reply_;
};

// A device list of at most one device, for the device proxy.
class one_device_list : public skf::device_discover {
public:
    explicit one_device_list(skf::device_base* device) { node_.device = device; }
    // Makes the device disappear from the list while the object lives on, so a test can still read
    // what it recorded.
    void unlist() { node_.device = nullptr; }

    skf::device_base* first(skf::device_node** iterator) override {
        *iterator = node_.device ? &node_ : nullptr;
        // With no device listed, both the iterator and the result are null.
        return node_.device;
    }
    skf::device_base* next(skf::device_node** iterator) override {
        *iterator = nullptr;
        return nullptr;
    }
    skf::device_base* device_of(skf::device_node* node) override { return node ? node->device : nullptr; }
    int32_t count() override { return node_.device ? 1 : 0; }

private:
    skf::device_node node_;
};

// Binds the device proxy to a list holding one simulated-token device for the scope's life.
class bound_sim_device {
public:
    // device is declared before list, so it is already constructed when the list takes its
    // address. Keep the members in that order.
    explicit bound_sim_device(sim_token::SimToken& token) : device(token), list(&device) {
        skf::sc_device_proxy::instance().bind(&list);
    }
    // Unbinds before the members are destroyed, so the proxy is not left pointing at a dead list.
    ~bound_sim_device() { skf::sc_device_proxy::instance().bind(nullptr); }

    sim_token_device device;
    one_device_list list;
};

// White space is dropped before pairing, so "34 12" and "3412" give the same bytes. A single digit
// left at the end is ignored.
inline Bytes unhex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Appends the status word high byte first: 0x6A82 becomes 6A 82. The data is taken by value, so
// the caller's vector is not changed.
inline Bytes with_sw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

// Values wrap after 0xFF: pattern(5, 0x30) is 30 31 32 33 34, and pattern(4096) repeats every 256
// bytes.
inline Bytes pattern(size_t n, uint8_t start = 0) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
    return v;
}

}  // namespace skf_test
