/*
 * Supplies the logging kit with time, process and thread texts, an output lock and a log file
 * beside the host executable. LogPortInit creates the mutex and sets up the file; before it runs,
 * locking and unlocking do nothing. Clock and ids are read through g_hooks, which can be swapped
 * at run time. The texts are built in static buffers, so each returned pointer shows new content
 * after the next call of the same function.
 */
#include "clientapi/codec/LogPort.h"

#include "clientapi/elog/elog.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/kernel.h"
#include "platform/module.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void SystemLocalTime(LogPortClock* clock)
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    clock->month = now.wMonth;
    clock->day = now.wDay;
    clock->hour = now.wHour;
    clock->minute = now.wMinute;
    clock->second = now.wSecond;
    clock->millisecond = now.wMilliseconds;
}

long SystemProcessId(void)
{
    return static_cast<long>(GetCurrentProcessId());
}

long SystemThreadId(void)
{
    return static_cast<long>(GetCurrentThreadId());
}

const LogPortHooks kSystemHooks = {SystemLocalTime, SystemProcessId, SystemThreadId};

LogPortHooks g_hooks = kSystemHooks;
HANDLE g_outputMutex = nullptr;  // created at the first Init, kept for the process
char g_timeText[24];
char g_processText[10];
char g_threadText[10];
char g_emptyTime[1];
bool g_fileInit = false;
std::string* g_logFileName = nullptr;  // the file output uses it for the process

// UTF-16 to the narrow text the file functions take (UTF-8 here, so every folder name converts).
std::string WideToMultiByteAlloc(const WCHAR* text, int chars)
{
    if (!text || chars <= 0)
        return std::string();
    // The first call only measures; the second fills the buffer. The explicit character count
    // means no terminating zero is converted or counted.
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, chars, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::vector<char> narrow(static_cast<size_t>(needed) + 2, 0);
    WideCharToMultiByte(CP_UTF8, 0, text, chars, narrow.data(), needed, nullptr, nullptr);
    return std::string(narrow.data(), static_cast<size_t>(needed));
}

// Folder of the host program's executable (not of this library).
std::string HostProgramFolder()
{
    std::vector<WCHAR> path(4096, 0);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so it is treated as a failure.
    if (n == 0 || n >= path.size())
        return std::string();
    int cut = static_cast<int>(n);
    // Stops just after the last separator, which the return then drops: for "/opt/app/host" cut
    // ends at 9 and the first 8 characters, "/opt/app", remain. Without a separator the folder is
    // empty.
    while (cut > 0 && path[static_cast<size_t>(cut) - 1] != u'/' && path[static_cast<size_t>(cut) - 1] != u'\\')
        --cut;
    return WideToMultiByteAlloc(path.data(), cut > 0 ? cut - 1 : 0);
}

}  // namespace

void LogPortSetHooks(const LogPortHooks* hooks)
{
    // The struct is copied, so the caller's need not outlive the call, but the functions it points
    // to must.
    g_hooks = hooks ? *hooks : kSystemHooks;
}

int LogPortInit(void)
{
    // A repeated Init keeps the existing mutex, since another thread may be holding it. FALSE
    // creates it unowned.
    if (!g_outputMutex)
        g_outputMutex = CreateMutexA(nullptr, FALSE, nullptr);
    LogFileInit();
    return 0;
}

void LogPortLock(void)
{
    if (g_outputMutex)
        WaitForSingleObject(g_outputMutex, INFINITE);
}

void LogPortUnlock(void)
{
    if (g_outputMutex)
        ReleaseMutex(g_outputMutex);
}

void LogPortRenewLock(void)
{
    // Before the first Init there is no lock to renew.
    if (g_outputMutex)
        g_outputMutex = CreateMutexA(nullptr, FALSE, nullptr);
}

const char* LogPortTime(void)
{
    LogPortClock clock = {};
    g_hooks.localTime(&clock);
    snprintf(g_timeText, sizeof g_timeText, "%02d-%02d %02d:%02d:%02d.%03d", clock.month, clock.day, clock.hour,
             clock.minute, clock.second, clock.millisecond);
    return g_timeText;
}

const char* LogPortProcessInfo(void)
{
    snprintf(g_processText, sizeof g_processText, "pid:%04ld", g_hooks.processId());
    return g_processText;
}

const char* LogPortThreadInfo(void)
{
    snprintf(g_threadText, sizeof g_threadText, "tid:%04ld", g_hooks.threadId());
    return g_threadText;
}

void LogPortOutput(const char* log, size_t size)
{
    elog_file_write(log, size);
}

void LogFileInit(void)
{
    if (g_fileInit)
        return;
    // Allocated and never deleted, because the configuration below receives a pointer into this
    // string.
    g_logFileName = new std::string(HostProgramFolder() + "/" QIVO_LOG_FILE_NAME);
    ElogFileCfg cfg = {g_logFileName->c_str(), QIVO_LOG_MAX_SIZE, QIVO_LOG_MAX_ROTATE};
    elog_file_config(&cfg);
    elog_file_init();
    g_fileInit = true;
}

const char* elog_port_get_time(void)
{
    // Separate from LogPortTime, which is the function that does format the clock.
    return g_emptyTime;
}
