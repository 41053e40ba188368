// What a task definition holds, shared by the definition's parts and the task store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/taskschd.h"

namespace platform {
namespace tasks {

struct ExecData {
  std::u16string path;
  std::u16string arguments;
};

struct TaskData {
  std::u16string author;
  TASK_LOGON_TYPE logonType = TASK_LOGON_NONE;
  TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;
  bool stopIfGoingOnBatteries = true;
  bool disallowStartIfOnBatteries = true;
  bool allowDemandStart = true;
  bool startWhenAvailable = false;
  TASK_INSTANCES_POLICY multipleInstances = TASK_INSTANCES_IGNORE_NEW;
  std::vector<std::shared_ptr<ExecData>> actions;
  std::vector<TASK_TRIGGER_TYPE2> triggers;

  bool HasLogonTrigger() const;
  // A deep copy (actions are not shared with the copy).
  std::shared_ptr<TaskData> Copy() const;
};

}  // namespace tasks
}  // namespace platform
