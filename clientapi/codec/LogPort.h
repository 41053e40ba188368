// The client library's port of the logging kit: time, process and thread texts, output lock and file.
#pragma once

#include "platform/export.h"

#include <cstddef>

#define QIVO_LOG_FILE_NAME "QivoPexa-log.txt"
#define QIVO_LOG_MAX_SIZE 0xC800000
#define QIVO_LOG_MAX_ROTATE 5

// Local time, broken down; the clock hook fills it.
struct LogPortClock {
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

// Where the port takes the clock and the ids from; tests replace them.
struct LogPortHooks {
    void (*localTime)(LogPortClock* clock);
    long (*processId)(void);
    long (*threadId)(void);
};

// Null restores the system's clock and ids.
void LogPortSetHooks(const LogPortHooks* hooks);

int LogPortInit(void);
void LogPortLock(void);
void LogPortUnlock(void);
// A fork child's output lock, which the forking thread held: made anew and free.
void LogPortRenewLock(void);
const char* LogPortTime(void);
const char* LogPortProcessInfo(void);
const char* LogPortThreadInfo(void);
void LogPortOutput(const char* log, size_t size);

// Points the kit's file output at QivoPexa-log.txt beside the host program; once per process.
void LogFileInit(void);

// The kit's exported time hook; always an empty text.
SUITE_EXPORT const char* elog_port_get_time(void);
