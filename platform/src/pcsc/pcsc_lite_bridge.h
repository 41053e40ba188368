// Plain-typed bridge to pcsclite, so that pcsclite's own types stay inside pcsc_lite.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
namespace lite {

struct reader_state {
  const char* reader;
  void* user;
  uint32_t current;
  uint32_t event;
  uint32_t atr_length;
  uint8_t atr[36];
};

// Makes the calls of this process go to a new private instance of pcsclite (see private_copy.h);
// false when none can be made. Called before the process's first call goes in.
bool use_private_copy();

int32_t establish(uint32_t scope, uintptr_t* context);
int32_t release(uintptr_t context);
int32_t is_valid(uintptr_t context);
int32_t list_readers(uintptr_t context, std::string* multi);
int32_t connect(uintptr_t context, const char* reader, uint32_t share, uint32_t protocols, uintptr_t* card,
                uint32_t* active);
int32_t reconnect(uintptr_t card, uint32_t share, uint32_t protocols, uint32_t init, uint32_t* active);
int32_t disconnect(uintptr_t card, uint32_t disposition);
int32_t begin_transaction(uintptr_t card);
int32_t end_transaction(uintptr_t card, uint32_t disposition);
int32_t status(uintptr_t card, std::string* reader, uint32_t* state, uint32_t* protocol, std::string* atr);
int32_t transmit(uintptr_t card, uint32_t protocol, const uint8_t* send, uint32_t send_length, uint8_t* receive,
                 uint32_t* received);
int32_t get_status_change(uintptr_t context, uint32_t timeout_ms, reader_state* states, uint32_t count);
int32_t cancel(uintptr_t context);
int32_t get_attrib(uintptr_t card, uint32_t id, std::string* value);

}  // namespace lite
}  // namespace platform
