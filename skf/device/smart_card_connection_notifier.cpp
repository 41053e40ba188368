#include "skf/device/smart_card_connection_notifier.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace skf {
namespace {

constexpr DWORD kStopStepMs = 100;
const char kPnpReader[] = "\\\\?PNP?\\NOTIFICATION";

bool service_restarted(LONG rv) {
    return rv == SCARD_E_SYSTEM_CANCELLED || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_NO_SERVICE;
}

char* copy_name(const char* name) {
    size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, name, n);
    return copy;
}

}  // namespace

CSmartCardConnectionNotifier::CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* sink, bool start_now)
    : sink_(sink) {
    if (start_now) start();
}

CSmartCardConnectionNotifier::~CSmartCardConnectionNotifier() {
    if (thread_) stop();
    close_stop_event();
}

bool CSmartCardConnectionNotifier::running() {
    DWORD code = 0;
    return thread_ && GetExitCodeThread(thread_, &code) && code == STILL_ACTIVE;
}

HRESULT CSmartCardConnectionNotifier::start() {
    if (sink_ == nullptr) return E_FAIL;
    if (thread_) {
        if (running()) return E_FAIL;
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    stop_flag_ = 0;
    thread_ = CreateThread(nullptr, 0, &CSmartCardConnectionNotifier::thread_main, this, 0, nullptr);
    if (thread_ == nullptr) return E_FAIL;
    return S_OK;
}

HRESULT CSmartCardConnectionNotifier::stop() {
    InterlockedExchange(&stop_flag_, 1);
    if (thread_ == nullptr) return E_FAIL;
    // The watcher must be gone before the caller may delete this object: a cancel that came
    // before its wait began is repeated until it ends, at the latest after its wait step.
    wake();
    while (WaitForSingleObject(thread_, kStopStepMs) == WAIT_TIMEOUT) wake();
    CloseHandle(thread_);
    thread_ = nullptr;
    return S_OK;
}

void CSmartCardConnectionNotifier::expect_tokens_in(std::vector<std::string> readers) {
    std::lock_guard<std::mutex> guard(mutex_);
    expected_ = std::move(readers);
}

void CSmartCardConnectionNotifier::notify(int32_t type, const char* reader, const char* cards, const BYTE* atr,
                                          DWORD atr_length) {
    if (sink_) sink_->notify(type, reader, cards, atr, atr_length);
}

// The watcher reports its end once it stops, also when it stops before watching (stopped before its
// first pass, or while no service answers): a waiter would otherwise wait for that report forever.
DWORD WINAPI CSmartCardConnectionNotifier::thread_main(LPVOID self) {
    auto* notifier = static_cast<CSmartCardConnectionNotifier*>(self);
    bool reported = false;
    while (notifier->stop_flag_ == 0) reported = notifier->pass();
    if (!reported) notifier->notify(kWatcherEnded, "", nullptr, nullptr, 0);
    return 0;
}

void CSmartCardConnectionNotifier::wake() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_event_) SetEvent(stop_event_);
    if (context_) SCardCancel(context_);
}

// No service: a pause before the next pass instead of spinning; a stop ends the pause, also one
// that came before this pass made its stop event.
void CSmartCardConnectionNotifier::pause_for_service() {
    HANDLE stop_event = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stop_flag_ != 0) return;
        stop_event = stop_event_;
    }
    if (stop_event) WaitForSingleObject(stop_event, kServiceRetryMs);
}

void CSmartCardConnectionNotifier::close_stop_event() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_event_) CloseHandle(stop_event_);
    stop_event_ = nullptr;
}

bool CSmartCardConnectionNotifier::stop_signalled() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stop_event_ && WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0;
}

void CSmartCardConnectionNotifier::free_names(SCARD_READERSTATEA* table, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        std::free(const_cast<char*>(table[i].szReader));
        table[i].szReader = nullptr;
    }
}

LONG CSmartCardConnectionNotifier::sync_reader_states(SCARD_READERSTATEA* table, DWORD* count) {
    if (*count == 0) {
        std::memset(&table[0], 0, sizeof(table[0]));
        table[0].szReader = copy_name(kPnpReader);
        *count = 1;
    }
    char* readers = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    LONG rv = SCardListReadersA(context_, nullptr, reinterpret_cast<LPSTR>(&readers), &length);
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) return rv;
    auto listed = [&](const char* name) {
        for (const char* r = readers; rv == SCARD_S_SUCCESS && r && *r; r += std::strlen(r) + 1)
            if (std::strcmp(r, name) == 0) return true;
        return false;
    };
    // Entries whose reader went: the last entry moves into the gap.
    for (DWORD i = 1; i < *count;) {
        if (listed(table[i].szReader)) {
            ++i;
            continue;
        }
        // Gone between two waits, with its token: no wait reported the token leaving.
        if (table[i].dwCurrentState & SCARD_STATE_PRESENT)
            notify(kCardRemoved, table[i].szReader, nullptr, table[i].rgbAtr, table[i].cbAtr);
        std::free(const_cast<char*>(table[i].szReader));
        table[i] = table[*count - 1];
        std::memset(&table[*count - 1], 0, sizeof(table[0]));
        --*count;
    }
    for (const char* r = readers; rv == SCARD_S_SUCCESS && r && *r; r += std::strlen(r) + 1) {
        bool known = false;
        for (DWORD i = 1; i < *count; ++i)
            if (std::strcmp(table[i].szReader, r) == 0) known = true;
        if (known || *count >= kTableSize) continue;  // readers beyond the table are not followed
        std::memset(&table[*count], 0, sizeof(table[0]));
        table[*count].szReader = copy_name(r);
        ++*count;
    }
    if (readers) SCardFreeMemory(context_, readers);
    return SCARD_S_SUCCESS;
}

// A reader expected to hold a token starts as present: the first look reports it removed when its
// token is gone; one no longer listed is reported removed at once. Used once: a fresh table after a
// service restart starts unaware.
void CSmartCardConnectionNotifier::start_from_expected(SCARD_READERSTATEA* table, DWORD count) {
    std::vector<std::string> expected;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        expected.swap(expected_);
    }
    for (const std::string& reader : expected) {
        bool listed = false;
        for (DWORD i = 1; i < count; ++i) {
            if (reader != table[i].szReader) continue;
            table[i].dwCurrentState = SCARD_STATE_PRESENT;
            listed = true;
        }
        if (!listed) notify(kCardRemoved, reader.c_str(), nullptr, nullptr, 0);
    }
}

bool CSmartCardConnectionNotifier::pass() {
    SCARD_READERSTATEA table[kTableSize];
    std::memset(table, 0, sizeof(table));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stop_event_ == nullptr) stop_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    for (;;) {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
            pause_for_service();
            close_stop_event();
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            context_ = context;
        }
        DWORD count = 0;
        LONG rv = sync_reader_states(table, &count);
        if (rv == SCARD_S_SUCCESS) {
            start_from_expected(table, count);
            rv = SCardGetStatusChangeA(context, kFirstWaitMs, table, count);
            while (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) {
                for (DWORD i = 0; i < count; ++i) {
                    SCARD_READERSTATEA& entry = table[i];
                    if (entry.dwEventState & SCARD_STATE_CHANGED) {
                        bool now = (entry.dwEventState & SCARD_STATE_PRESENT) != 0;
                        bool before = (entry.dwCurrentState & SCARD_STATE_PRESENT) != 0;
                        if (now && !before) {
                            char* cards = nullptr;
                            DWORD cards_length = SCARD_AUTOALLOCATE;
                            SCardListCardsA(context, entry.rgbAtr, nullptr, 0, reinterpret_cast<LPSTR>(&cards),
                                            &cards_length);
                            notify(kCardInserted, entry.szReader, cards, entry.rgbAtr, entry.cbAtr);
                            if (cards) SCardFreeMemory(context, cards);
                        } else if (!now && before) {
                            notify(kCardRemoved, entry.szReader, nullptr, entry.rgbAtr, entry.cbAtr);
                        }
                    }
                    entry.dwCurrentState = entry.dwEventState;
                }
                LONG synced = sync_reader_states(table, &count);
                if (synced != SCARD_S_SUCCESS) {
                    rv = synced;
                    break;
                }
                if (stop_signalled() || stop_flag_ != 0) break;
                // Waits in steps: a cancel only ends a wait in progress, so one sent just before
                // this call is lost, and the stop is seen at the next step.
                rv = SCardGetStatusChangeA(context, kWaitStepMs, table, count);
            }
        }
        bool restart = service_restarted(rv);
        for (DWORD i = 0; i < count; ++i)
            if (restart) notify(kCardRemoved, table[i].szReader, nullptr, nullptr, 0);
        free_names(table, count);
        std::memset(table, 0, sizeof(table));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            SCardReleaseContext(context_);
            context_ = 0;
        }
        if (restart && stop_flag_ == 0) continue;
        close_stop_event();
        notify(kWatcherEnded, "", nullptr, nullptr, 0);
        return true;
    }
}

}  // namespace skf
