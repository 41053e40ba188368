// Per-connection timing log: "Communication-<time>-<n>.log" files in the configured folder, one record
// per stage of a request (connect, wait for writing, send, receive, wait for reading).
#pragma once

#include <string>

class QivoTimingLog {
public:
    enum Stage { kConnect = 0, kSelectWrite = 1, kSend = 2, kRecv = 3, kSelectRead = 4 };

    // Appends the record of a stage; 0, or 1 when the file cannot be opened.
    static int Write(const std::string& folder, int stage, int code, unsigned elapsedMs, int sizeLimitMiB);
    // Local time, "YYYY-MM-DD hh:mm:ss" or, in the file-name form, "YYYYMMDDhhmmss".
    static std::string GetTimeText(bool fileNameForm);
    // Forgets the chosen file name so that the next record starts a new file.
    static void ResetForTests();
};
