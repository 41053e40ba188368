// The event log the helper double appends beside itself: "start <pid>", "request <body>" and
// "exit <pid>" lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fakehelper {

inline constexpr char kHelperEventsFile[] = "helper-events.log";

// The lines of the event log in folder; none when there is no log yet.
std::vector<std::string> HelperEvents(const std::string& folder);
// The process IDs of its "start <pid>" lines, in order.
std::vector<pid_t> HelperStarts(const std::string& folder);

}  // namespace fakehelper
