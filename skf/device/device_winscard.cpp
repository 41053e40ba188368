#include "skf/device/device_winscard.h"

#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "skf/device/kept_card_mark.h"

namespace skf {
namespace {

void copy_name(char* out, size_t size, const char* name) {
    std::memset(out, 0, size);
    if (name) std::strncpy(out, name, size - 1);
}

}  // namespace

device_winscard::device_winscard(const char* reader_name) {
    copy_name(reader_name_, sizeof(reader_name_), reader_name);
    copy_name(lock_name_, sizeof(lock_name_), nullptr);
    std::memset(reply_, 0, sizeof(reply_));
}

device_winscard::device_winscard(const char* reader_name, SCARDHANDLE card) : device_winscard(reader_name) {
    card_ = card;
    seated_ = card != 0;
}

device_winscard::~device_winscard() { close(); }

int32_t device_winscard::close() {
    holds_ = 0;  // a disconnect ends the transaction
    if (kept_) kept_card_mark::instance().drop(reader_name_);
    kept_ = false;
    keep_for_ = 0;
    if (card_) {
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        card_ = 0;
    }
    if (context_) {
        SCardReleaseContext(context_);
        context_ = 0;
    }
    return 0;
}

LONG device_winscard::noted(LONG rv) {
    if (rv == SCARD_E_TIMEOUT) cut_ = true;
    return rv;
}

int32_t device_winscard::reconnect_after_cut() {
    if (!cut_) return 0;
    close();
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (rv != SCARD_S_SUCCESS) {
        context_ = 0;
    } else {
        rv = connect_once();
        if (rv != SCARD_S_SUCCESS) close();
    }
    // Until a connection is made again, each command tries anew.
    cut_ = rv != SCARD_S_SUCCESS;
    return rv;
}

LONG device_winscard::connect_once() {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rv = noted(SCardConnectA(context_, reader_name_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  &card, &protocol));
    if (rv == SCARD_S_SUCCESS) {
        card_ = card;
        protocol_ = protocol;
        seated_ = true;
    }
    return rv;
}

int32_t device_winscard::open() {
    close();
    cut_ = false;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (rv != SCARD_S_SUCCESS) {
        context_ = 0;
        return rv;
    }
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        rv = connect_once();
        if (rv == SCARD_S_SUCCESS) return 0;
        if (rv == SCARD_E_TIMEOUT) break;  // the card stayed held past the bound
        if (rv == SCARD_W_REMOVED_CARD) {
            Sleep(kRemovedCardWaitMs);
        } else if (rv == SCARD_E_SERVICE_STOPPED) {
            close();
            LONG established = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
            if (established != SCARD_S_SUCCESS) {
                context_ = 0;
                return established;
            }
        }
    }
    close();
    return rv;
}

LONG device_winscard::recover(LONG error) {
    if (error == SCARD_E_SERVICE_STOPPED) {
        close();
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
        if (rv != SCARD_S_SUCCESS) {
            context_ = 0;
            return rv;
        }
        rv = connect_once();
        if (rv != SCARD_S_SUCCESS) {
            close();
            return rv;
        }
        // Restored for the next command; this one still fails.
        return SCARD_E_SERVICE_STOPPED;
    }
    // After a reset that raced this handle's reconnect, pcscd leaves the card's protocol unset, and
    // answers every command SCARD_E_PROTO_MISMATCH until a reconnect negotiates it again.
    if (error == SCARD_W_RESET_CARD || error == SCARD_W_REMOVED_CARD || error == SCARD_E_PROTO_MISMATCH) {
        DWORD protocol = 0;
        LONG rv = SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                                 &protocol);
        if (rv == SCARD_S_SUCCESS) protocol_ = protocol;
        return rv;
    }
    return error;
}

// pcsclite's SCardBeginTransaction (and its other calls on the card) waits without a bound while
// another handle holds the card; reading a reader attribute answers SCARD_E_SHARING_VIOLATION at
// once instead, so the wait is polled. A transaction another handle begins between the poll and
// the begin is still waited for.
LONG device_winscard::begin_within_bound() {
    using clock = std::chrono::steady_clock;
    constexpr useconds_t kLongestPauseUs = 2000;
    const auto deadline = clock::now() + std::chrono::milliseconds(kCardWaitMs);
    useconds_t pause = 100;
    for (;;) {
        BYTE atr[64];
        DWORD length = sizeof(atr);
        if (SCardGetAttrib(card_, SCARD_ATTR_ATR_STRING, atr, &length) != SCARD_E_SHARING_VIOLATION)
            return noted(SCardBeginTransaction(card_));
        if (clock::now() >= deadline) return SCARD_E_TIMEOUT;
        usleep(pause);
        if (pause < kLongestPauseUs) pause *= 2;
    }
}

void device_winscard::end_kept() {
    if (!kept_) return;
    kept_ = false;
    lapsed_ = true;
    holds_ = 0;
    kept_card_mark::instance().drop(reader_name_);
    if (card_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
}

int32_t device_winscard::hold_card() {
    if (kept_) {
        // The outer hold takes the kept transaction over.
        kept_ = false;
        taken_over_ = true;
        kept_card_mark::instance().drop(reader_name_);
        return 0;
    }
    if (holds_ > 0) {
        ++holds_;
        return 0;
    }
    if (int32_t rv = reconnect_after_cut()) return rv;
    if (card_ == 0) return kNoConnection;
    // After a transaction that ran as long as one may be kept, the others' polls find the card free.
    const auto now = std::chrono::steady_clock::now();
    if (now < yield_until_) Sleep(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(yield_until_ - now).count() + 1));
    LONG rv = begin_within_bound();
    if (rv == SCARD_W_RESET_CARD || rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_SERVICE_STOPPED) {
        rv = recover(rv);
        if (rv == SCARD_S_SUCCESS && card_ != 0) rv = begin_within_bound();
    }
    if (rv != SCARD_S_SUCCESS) return rv;
    holds_ = 1;
    taken_over_ = false;
    began_ = std::chrono::steady_clock::now();
    return 0;
}

void device_winscard::release_card() {
    if (holds_ == 0 || kept_) return;
    if (--holds_ > 0) return;
    const auto now = std::chrono::steady_clock::now();
    const uint32_t keep = keep_for_;
    keep_for_ = 0;
    lapsed_ = keep > 0;
    if (keep > 0 && (!taken_over_ || now - began_ < std::chrono::milliseconds(kKeptReuseMs))) {
        // Kept: a transaction begun by this call, however long the call took on a busy machine, or a
        // young one taken over, so that a loop of such calls still lets other processes in.
        holds_ = 1;
        kept_ = true;
        lapsed_ = false;
        kept_until_ = now + std::chrono::milliseconds(keep);
        kept_by_ = std::this_thread::get_id();
        kept_card_mark::instance().take(reader_name_);
        return;
    }
    if (keep > 0) yield_until_ = now + std::chrono::milliseconds(kYieldMs);
    if (card_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
}

void device_winscard::keep_card(uint32_t ms) {
    if (holds_ > 0 && !kept_) keep_for_ = ms;
}

bool device_winscard::end_kept_card(std::chrono::steady_clock::time_point now) {
    if (!kept_ || now < kept_until_) return false;
    end_kept();
    return true;
}

bool device_winscard::kept_until(std::chrono::steady_clock::time_point* until) const {
    if (kept_) *until = kept_until_;
    return kept_;
}

LONG device_winscard::transmit_after_other(const uint8_t* command, uint32_t length, uint8_t* out,
                                           DWORD* out_length) {
    const int32_t held = hold_card();
    if (held == SCARD_E_TIMEOUT) return SCARD_E_TIMEOUT;
    if (held != 0) return SCARD_E_SHARING_VIOLATION;
    LONG rv = noted(SCardTransmit(card_, SCARD_PCI_T1, command, length, nullptr, out, out_length));
    release_card();
    return rv;
}

LONG device_winscard::transmit_raw(const uint8_t* command, uint32_t length, uint8_t* out, DWORD* out_length) {
    DWORD room = *out_length;
    // Beside another process's kept transaction, the polled and bounded wait of a hold.
    LONG rv = holds_ == 0 && kept_card_mark::instance().held_by_others(reader_name_)
                  ? transmit_after_other(command, length, out, out_length)
                  : noted(SCardTransmit(card_, SCARD_PCI_T1, command, length, nullptr, out, out_length));
    if (rv == SCARD_E_SHARING_VIOLATION && holds_ == 0) {
        *out_length = room;
        rv = transmit_after_other(command, length, out, out_length);
    }
    if (rv == kNoConnection) {
        close();
        return kNoConnection;
    }
    if (rv == SCARD_S_SUCCESS) return 0;
    LONG recovered = recover(rv);
    if (recovered != SCARD_S_SUCCESS) return recovered;
    *out_length = room;
    return noted(SCardTransmit(card_, SCARD_PCI_T1, command, length, nullptr, out, out_length));
}

int32_t device_winscard::send(const uint8_t* command, uint32_t length) {
    // Commands longer than the buffer are refused rather than cut.
    if (length > kBufferSize || (command == nullptr && length > 0)) return SCARD_E_INVALID_PARAMETER;
    uint8_t local[kBufferSize];
    if (length) std::memcpy(local, command, length);
    // Only the last reply's bytes hold anything: the rest of the buffer is still zero.
    if (reply_length_ > 0) std::memset(reply_, 0, static_cast<size_t>(reply_length_));
    reply_length_ = 0;
    DWORD received = kBufferSize;
    end_kept();  // a command of another sequence
    if (int32_t rv = reconnect_after_cut()) return rv;
    if (card_ == 0) return kNoConnection;
    int32_t rv = begin_transaction(0);
    if (rv != 0) return rv;
    uint8_t answer[kBufferSize];
    LONG sent = transmit_raw(local, length, answer, &received);
    end_transaction();
    if (sent == SCARD_S_SUCCESS && received != 0) {
        if (received > kBufferSize) received = kBufferSize;
        std::memcpy(reply_, answer, received);
        reply_length_ = static_cast<int32_t>(received);
        return 0;
    }
    return sent;
}

int32_t device_winscard::receive(uint8_t* out, uint32_t* length) {
    if (reply_length_ < 2) return kNoReply;
    if (out == nullptr || length == nullptr) return kNoReply;
    if (*length < static_cast<uint32_t>(reply_length_)) return kReplyNoRoom;
    std::memcpy(out, reply_, static_cast<size_t>(reply_length_));
    *length = static_cast<uint32_t>(reply_length_);
    return 0;
}

int32_t device_winscard::send_ex(const uint8_t*, uint32_t, const uint8_t* data, uint32_t length) {
    return send(data, length);
}

int32_t device_winscard::receive_ex(const uint8_t*, uint32_t, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return 0;
    // *length in: the room of out. A reply that does not fit is refused with nothing written.
    if (out && reply_length_ > 0) {
        if (*length < static_cast<uint32_t>(reply_length_)) return kReplyNoRoom;
        std::memcpy(out, reply_, static_cast<size_t>(reply_length_));
    }
    *length = static_cast<uint32_t>(reply_length_);
    return 0;
}

int32_t device_winscard::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    if (send(command, length) != 0) return 1;
    if (receive(out, out_length) != 0) return 2;
    return 0;
}

int32_t device_winscard::set_timeout(uint32_t ms) {
    timeout_ms_ = ms;
    return static_cast<int32_t>(ms);
}

void device_winscard::set_lock_name(const char* name) { copy_name(lock_name_, sizeof(lock_name_), name); }

int32_t device_winscard::set_state(int32_t state) {
    state_ = state;
    return 0;
}

int32_t device_winscard::begin_transaction(uint32_t) { return 0; }
int32_t device_winscard::end_transaction() { return 0; }

}  // namespace skf
