// The reader watcher: a thread that follows every PC/SC reader, the PnP pseudo-reader included,
// and tells its sink when a card arrives or leaves and when it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/pcsc.h"
#include "skf/device/smart_card_notifier_ref.h"

namespace skf {

class CSmartCardConnectionNotifier {
public:
    static constexpr DWORD kTableSize = 10;
    static constexpr DWORD kFirstWaitMs = 2000;
    // Longest single wait for reader changes; a stop takes effect within it.
    static constexpr DWORD kWaitStepMs = 1000;
    // Pause between two attempts to reach a PC/SC service that does not answer.
    static constexpr DWORD kServiceRetryMs = 1000;

    CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* sink, bool start_now);
    virtual ~CSmartCardConnectionNotifier();
    CSmartCardConnectionNotifier(const CSmartCardConnectionNotifier&) = delete;
    CSmartCardConnectionNotifier& operator=(const CSmartCardConnectionNotifier&) = delete;

    HRESULT start();
    // Readers the caller knows to hold a token: the next pass starts from that instead of taking
    // the state of its first look as the start, so a token that left before is reported removed.
    void expect_tokens_in(std::vector<std::string> readers);
    // Ends the watcher; when it returns the thread has ended and no longer uses the sink.
    HRESULT stop();
    void notify(int32_t type, const char* reader, const char* cards, const BYTE* atr, DWORD atr_length);

    bool running();

private:
    static DWORD WINAPI thread_main(LPVOID self);
    bool pass();  // true when it reported the watcher's end
    LONG sync_reader_states(SCARD_READERSTATEA* table, DWORD* count);
    void start_from_expected(SCARD_READERSTATEA* table, DWORD count);
    void wake();  // ends the watcher's pause or wait
    void pause_for_service();
    void close_stop_event();
    bool stop_signalled();
    void free_names(SCARD_READERSTATEA* table, DWORD count);

    HANDLE thread_ = nullptr;
    HANDLE stop_event_ = nullptr;  // made by each pass and closed on every way out of it
    SCARDCONTEXT context_ = 0;
    ISmartCardConnectionNotifierRef* sink_;
    volatile LONG stop_flag_ = 0;
    std::vector<std::string> expected_;  // taken by the next pass that lists the readers
    std::mutex mutex_;  // stop_event_, context_ and expected_ between the watcher and its callers
};

}  // namespace skf
