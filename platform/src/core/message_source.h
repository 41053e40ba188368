// Sources of a thread's messages besides posts (device-change notifications): a descriptor that
// becomes readable, read on the owning thread by GetMessageA and PeekMessageA, which wait on the
// queue and every source of the thread together.
#pragma once

#include <memory>

#include "platform/types.h"

namespace platform {
namespace window {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual int fd() const = 0;
  // Runs on the owning thread, without any lock of the window table held: reads what is waiting
  // and delivers it (SendMessageA to the thread's windows).
  virtual void Pump() = 0;
};

void AttachMessageSource(DWORD thread, std::shared_ptr<MessageSource> source);
void DetachMessageSource(DWORD thread, const MessageSource* source);

}  // namespace window
}  // namespace platform
