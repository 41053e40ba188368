#include "clientapi/codec/LogSetup.h"

#include "clientapi/codec/LogPort.h"

#include <type_traits>

namespace {

const ElogPort kPort = {LogPortInit,       LogPortOutput,      LogPortLock,       LogPortUnlock,
                        LogPortTime,       LogPortProcessInfo, LogPortThreadInfo};

}  // namespace

// The instance is a function-local static: with a destructor, an exit handler would run it under the
// host's threads still logging.
static_assert(std::is_trivially_destructible<CLogSetup>::value, "the log setup must outlive exit handlers");

CLogSetup& CLogSetup::Instance()
{
    static CLogSetup instance;
    return instance;
}

CLogSetup::CLogSetup()
{
    elog_set_port(&kPort);
    elog_init();
    elog_set_fmt(ELOG_LVL_ASSERT, ELOG_FMT_ALL);
    for (uint8_t level = ELOG_LVL_ERROR; level <= ELOG_LVL_VERBOSE; ++level)
        elog_set_fmt(level, ELOG_FMT_ALL & ~ELOG_FMT_FUNC);
    elog_set_text_color_enabled(true);
    elog_start();
}

void CLogSetup::SetOutputEnabled(bool bEnabled)
{
    elog_set_output_enabled(bEnabled);
}
