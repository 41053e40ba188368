/*
 * Reads the helper's event log afresh on each call, so a test can poll it while the helper runs.
 */
#include "testing/helper/HelperEvents.h"

#include <fstream>

namespace fakehelper {

std::vector<std::string> HelperEvents(const std::string& folder) {
  std::vector<std::string> events;
  std::ifstream in(folder + "/" + kHelperEventsFile);
  for (std::string line; std::getline(in, line);) events.push_back(line);
  return events;
}

std::vector<pid_t> HelperStarts(const std::string& folder) {
  // "start " has six characters, so "start 4312" gives 4312.
  std::vector<pid_t> pids;
  for (const auto& event : HelperEvents(folder))
    if (event.rfind("start ", 0) == 0) pids.push_back(std::stoi(event.substr(6)));
  return pids;
}

}  // namespace fakehelper
