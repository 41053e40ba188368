/*
 * Appends timing records to a log file shared by the whole process and moves on to a new file once
 * the current one has outgrown its limit. Write takes the lock, picks a name if none is chosen,
 * checks the size and hands the open file to WriteRecord, which selects the wording by stage,
 * result code and slowness. The file is opened and closed for each record, so nothing stays open
 * between calls.
 */
#include "clientapi/transport/QivoTimingLog.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace {

struct FileState {
    std::mutex lock;
    std::string name;
    bool chosen = false;
    int counter = 0;
};

FileState& State()
{
    // Allocated once and not freed, so a record written during static destruction at exit still
    // finds a live mutex and name.
    static FileState* const state = new FileState;
    return *state;
}

// Formats of stages 0-2: slow with code, slow, fast with code, fast.
struct StageRow {
    const char* slowCode;
    const char* slowOk;
    const char* fastCode;
    const char* fastOk;
};

const StageRow kHeadRows[] = {
    {"%s ConnectServer ==================================== error: %d use time : %d ms\n",
     "%s ConnectServer ==================================== use time : %d ms\n",
     "%s ConnectServer error : %d use time : %d ms\n", "%s ConnectServer use time : %d ms\n"},
    {"%s  Slect writefds ******************************** error: %d use time : %d ms\n",
     "%s  Slect writefds ******************************** use time : %d ms\n",
     "%s  Slect writefds error : %d use time : %d ms\n", "%s  Slect writefds use time : %d ms\n"},
    {"%s   Send Data ******************************** error: %d use time : %d ms\n",
     "%s   Send Data ******************************** use time : %d ms\n",
     "%s   Send Data error : %d use time : %d ms\n", "%s   Send Data use time : %d ms\n"},
};

// Labels of stages 3 and 4, same column order.
const StageRow kTailRows[] = {
    {"Recv Data ******************************** error: ", "Recv Data ******************************** use time : ",
     "Recv Data error : ", "Recv Data use time : "},
    {"Slect readfds ******************************** error: ",
     "Slect readfds ******************************** use time : ", "Slect readfds error : ",
     "Slect readfds use time : "},
};

// The test of code here must match the one in WriteRecord: the formats with a code take one more
// %d, so a mismatch would shift the fprintf arguments.
const char* Pick(const StageRow& row, bool slow, int code)
{
    if (slow)
        return code ? row.slowCode : row.slowOk;
    return code ? row.fastCode : row.fastOk;
}

// A file that is missing or cannot be read counts as 0 bytes, so it cannot trigger a change of
// name.
long long FileSize(const std::string& name)
{
    FILE* file = fopen(name.c_str(), "rb");
    if (!file)
        return 0;
    long long size = 0;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    fclose(file);
    return size < 0 ? 0 : size;
}

void WriteRecord(FILE* file, int stage, int code, unsigned elapsed)
{
    // 1000 ms is the first slow value; 999 ms still gets the plain wording.
    const bool slow = elapsed > 999;
    const std::string now = QivoTimingLog::GetTimeText(false);
    const int ms = static_cast<int>(elapsed);
    if (stage >= 0 && stage <= 2) {
        const char* format = Pick(kHeadRows[stage], slow, code);
        if (code)
            fprintf(file, format, now.c_str(), code, ms);
        else
            fprintf(file, format, now.c_str(), ms);
    } else if (stage == 3 || stage == 4) {
        const char* label = Pick(kTailRows[stage - 3], slow, code);
        const char* indent = stage == 3 ? "      " : "     ";
        if (code)
            fprintf(file, "%s%s%s%d use time : %d ms\n", now.c_str(), indent, label, code, ms);
        else
            fprintf(file, "%s%s%s%d ms\n", now.c_str(), indent, label, ms);
    }
    fprintf(file, "\n");
}

}  // namespace

std::string QivoTimingLog::GetTimeText(bool fileNameForm)
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char text[64];
    if (fileNameForm)
        snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond);
    else
        snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond);
    return text;
}

int QivoTimingLog::Write(const std::string& folder, int stage, int code, unsigned elapsedMs, int sizeLimitMiB)
{
    FileState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.chosen) {
        // The folder is joined as is, so it must end with a separator. The counter keeps names
        // apart when two files start in the same second.
        ++state.counter;
        state.name = folder + "Communication-" + GetTimeText(true) + "-" + std::to_string(state.counter) + ".log";
        state.chosen = true;
    }
    const long long limit = static_cast<long long>(sizeLimitMiB < 0 ? 0 : sizeLimitMiB) * 1048576LL;
    // The record that finds the file too big still goes into it; the next call picks a new name.
    // With a limit of 0, records one and two share a file and record three starts another.
    if (FileSize(state.name) > limit)
        state.chosen = false;
    FILE* file = fopen(state.name.c_str(), "a+");
    if (!file)
        return 1;
    WriteRecord(file, stage, code, elapsedMs);
    fclose(file);
    return 0;
}

void QivoTimingLog::ResetForTests()
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().chosen = false;
}
