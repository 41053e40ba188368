/*
 * Keeps debug strings and event reports in memory so that they can be read back, and copies them
 * as lines to stderr or a file when environment variables ask for it. The exported functions check
 * their arguments and turn text into UTF-8, then AddOutput or Report forwards and stores it. Both
 * queues and the set of live event sources sit in one DebugSinks behind one mutex. A source has to
 * be registered before it can report, and its handle stops working once it is deregistered.
 */
#include "platform/debug.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "kernel_text.h"

namespace platform {
namespace {

// Limit for the output queue and the event queue separately. The oldest entry goes first: the
// 10001st push drops entry 1.
constexpr size_t kMaxEntries = 10000;

// Its address is the handle given to callers. It is owned by the sources set from RegisterSource
// until DeregisterEventSource.
struct EventSource {
  std::string name;
};

// The lock guards all three containers, and also the name of a source that is still in the set.
struct DebugSinks {
  std::mutex lock;
  std::deque<std::string> output;
  std::deque<EventLogRecord> events;
  std::set<EventSource*> sources;
};

// Allocated once and never deleted, so code that logs from static destructors or late threads
// still finds a live mutex and queues.
DebugSinks& Sinks() {
  static DebugSinks* sinks = new DebugSinks;
  return *sinks;
}

// The forking thread holds the sinks' lock across a fork, so that a child's copy is whole.
void BeforeFork() { Sinks().lock.lock(); }
// Runs in the parent and in the child. The child's one thread is the copy of the thread that took
// the lock, so it can release it there.
void AfterFork() { Sinks().lock.unlock(); }

// The variable exists so that its initializer registers the handlers during static initialization.
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;

// Unset, empty and exactly "0" mean no; other values, even "00", mean yes. The variable is read
// again for each line.
bool StderrWanted() {
  const char* value = std::getenv("TOKENSUITE_DEBUG_STDERR");
  return value && *value && std::strcmp(value, "0") != 0;
}

// Writes one line to stderr and the debug file as asked for by the environment.
void Forward(const std::string& line) {
  std::string text = line;
  // Text that already ends in a newline keeps just that one; empty text becomes a blank line.
  if (text.empty() || text.back() != '\n') text += '\n';
  if (StderrWanted()) std::fwrite(text.data(), 1, text.size(), stderr);
  const char* file = std::getenv("TOKENSUITE_DEBUG_FILE");
  if (file && *file) {
    // Opened in append mode and closed again per line, so the line has left the stdio buffer on
    // return. A file that can't be opened is skipped without an error.
    if (FILE* out = std::fopen(file, "a")) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }
}

void AddOutput(std::string text) {
  // Forwarded before the move below empties the text, and outside the lock so that slow output
  // doesn't hold up other threads.
  Forward(text);
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  sinks.output.push_back(std::move(text));
  if (sinks.output.size() > kMaxEntries) sinks.output.pop_front();
}

HANDLE RegisterSource(std::string name) {
  auto* source = new EventSource{std::move(name)};
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  sinks.sources.insert(source);
  return source;
}

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "audit success";
    case EVENTLOG_AUDIT_FAILURE:
      return "audit failure";
    // EVENTLOG_SUCCESS lands here, as does any unknown value; the stored record keeps the number
    // itself.
    default:
      return "success";
  }
}

BOOL Report(HANDLE handle, WORD type, WORD category, DWORD eventId, std::vector<std::string> strings,
            DWORD dataSize, const void* data) {
  EventLogRecord record;
  {
    DebugSinks& sinks = Sinks();
    std::lock_guard<std::mutex> guard(sinks.lock);
    auto* source = static_cast<EventSource*>(handle);
    // The handle is looked up by address and not dereferenced until it is found, so a stale or
    // null handle gives an error instead of a bad read.
    if (!sinks.sources.count(source)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Copied under the lock, because DeregisterEventSource may delete the source as soon as the
    // lock is released.
    record.source = source->name;
  }
  if (dataSize > 0 && !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  record.strings = std::move(strings);
  // With a size of 0 the data pointer is ignored and the record's data stays empty.
  if (dataSize > 0) record.data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + dataSize);
  // Source "svc", an error, event 7 and strings "a" and "b" give "[svc] error 7: a b".
  std::string line = "[" + record.source + "] " + TypeName(type) + " " + std::to_string(eventId) + ":";
  for (const auto& s : record.strings) line += " " + s;
  Forward(line);
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  sinks.events.push_back(std::move(record));
  if (sinks.events.size() > kMaxEntries) sinks.events.pop_front();
  return TRUE;
}

}  // namespace

// Returns a copy, oldest entry first, so the caller can walk it without the lock while other
// threads go on logging.
std::vector<std::string> DebugOutput() {
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  return std::vector<std::string>(sinks.output.begin(), sinks.output.end());
}

void ClearDebugOutput() {
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  sinks.output.clear();
}

std::vector<EventLogRecord> EventLog() {
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  return std::vector<EventLogRecord>(sinks.events.begin(), sinks.events.end());
}

void ClearEventLog() {
  DebugSinks& sinks = Sinks();
  std::lock_guard<std::mutex> guard(sinks.lock);
  sinks.events.clear();
}

}  // namespace platform

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString) platform::AddOutput(platform::text::AnsiToUtf8(lpOutputString));
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString) platform::AddOutput(platform::text::Utf16ToUtf8(lpOutputString));
}

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR lpSourceName) {
  if (!lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::RegisterSource(platform::text::AnsiToUtf8(lpSourceName));
}

HANDLE RegisterEventSourceW(LPCWSTR, LPCWSTR lpSourceName) {
  if (!lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::RegisterSource(platform::text::Utf16ToUtf8(lpSourceName));
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  auto* source = static_cast<platform::EventSource*>(hEventLog);
  {
    // Erasing under the lock comes first: once the source is out of the set no report can find it,
    // so the delete below needs no lock. An unknown handle erases nothing and is never deleted.
    platform::DebugSinks& sinks = platform::Sinks();
    std::lock_guard<std::mutex> guard(sinks.lock);
    if (!sinks.sources.erase(source)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete source;
  return TRUE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
  // Checked before the handle is looked at, so a missing string array is reported even when the
  // handle is bad too.
  if (wNumStrings > 0 && !lpStrings) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> strings;
  for (WORD i = 0; i < wNumStrings; ++i) strings.push_back(platform::text::AnsiToUtf8(lpStrings[i]));
  return platform::Report(hEventLog, wType, wCategory, dwEventID, std::move(strings), dwDataSize, lpRawData);
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  if (wNumStrings > 0 && !lpStrings) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> strings;
  for (WORD i = 0; i < wNumStrings; ++i) strings.push_back(platform::text::Utf16ToUtf8(lpStrings[i]));
  return platform::Report(hEventLog, wType, wCategory, dwEventID, std::move(strings), dwDataSize, lpRawData);
}
