/*
 * Rethrows the exception in flight to sort it by type into a JSON error reply; with no exception
 * in flight, the bare throw would end the process.
 */
#include "signcom/object/MethodAnswer.h"

#include <new>

#include "platform/com_error.h"
#include "signcom/toolkit/PexoWrap.h"

namespace signcom {

std::string ReplyOfCurrentException() {
  ResultReply reply;
  try {
    throw;
  } catch (const _com_error& error) {
    SetComError(reply, error.Error());
  } catch (const std::bad_alloc&) {
    SetComError(reply, E_OUTOFMEMORY);
  } catch (...) {
    SetComError(reply, E_FAIL);
  }
  return reply.ToJson();
}

}  // namespace signcom
