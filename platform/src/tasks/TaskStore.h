// The task store: one XML file per task in "<configuration root>/Tasks", and for a task with a logon
// trigger a desktop entry in the user's autostart folder that runs its first action.
#pragma once

#include <memory>
#include <string>

#include "TaskData.h"

namespace platform {
namespace tasks {

// A plain task name from "name" or "\name"; false for an empty name, a folder or "."/"..".
bool TaskNameOf(const std::u16string& path, std::u16string* name);

bool TaskExists(const std::u16string& name);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing task, E_FAIL for an unreadable file.
HRESULT LoadTask(const std::u16string& name, std::shared_ptr<TaskData>* data);
// Writes the task file (replacing it whole) and its autostart entry (or removes an old one).
HRESULT SaveTask(const std::u16string& name, const TaskData& data);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing task.
HRESULT RemoveTask(const std::u16string& name);

// The Exec line of a desktop entry for a program and its Windows-style argument line.
std::string AutostartExec(const std::string& program, const std::string& arguments);

}  // namespace tasks
}  // namespace platform
