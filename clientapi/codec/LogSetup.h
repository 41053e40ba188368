// One-time set-up of the logging kit, and the log call of the library's classes.
#pragma once

#include "clientapi/elog/elog.h"

class CLogSetup {
public:
    // The one instance; its construction sets the kit up.
    static CLogSetup& Instance();
    void SetOutputEnabled(bool bEnabled);

private:
    CLogSetup();
    CLogSetup(const CLogSetup&) = delete;
    CLogSetup& operator=(const CLogSetup&) = delete;
};

// QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::BuildRequest", "bad code %d\n", code);
#define QIVO_LOG(level, source, function, ...)                                                    \
    do {                                                                                          \
        CLogSetup::Instance();                                                                    \
        elog_output((level), "NO_TAG", (source), (function), __LINE__, __VA_ARGS__);              \
    } while (0)
#define QIVO_LOGE(source, function, ...) QIVO_LOG(ELOG_LVL_ERROR, source, function, __VA_ARGS__)
#define QIVO_LOGI(source, function, ...) QIVO_LOG(ELOG_LVL_INFO, source, function, __VA_ARGS__)
