// Checks on the helper processes.
#pragma once

#include <string>

// The name running helpers are found by (compared exactly, case included).
#define HELPER_PROCESS_NAME "TarnCertComProcess.exe"

// True when a process of the helper's name exists.
bool IsHelperRunning();
// Terminates the console user's processes of that name; true when the process list could be read.
bool KillProcessesByName(const std::string& name);
