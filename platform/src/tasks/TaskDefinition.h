// A task definition and its parts, all over one shared TaskData.
#pragma once

#include <memory>

#include "TaskData.h"

namespace platform {
namespace tasks {

// A new definition object over data (one reference), or null when out of memory.
ITaskDefinition* NewDefinition(std::shared_ptr<TaskData> data);
// The data of a definition made by NewDefinition; null for a foreign object.
std::shared_ptr<TaskData> DataOf(ITaskDefinition* definition);

}  // namespace tasks
}  // namespace platform
