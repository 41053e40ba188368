/*
 * Maps a caught exception to an answer code, and ends a handle's life by taking it off the
 * registry before the object is finalized and deleted.
 */
#include "clientapi/api/ExportCall.h"

#include <new>
#include <stdexcept>

namespace qivoexports {

int CodeOfCurrentException()
{
    try {
        // Rethrows the exception being handled, so this must be called inside a catch block;
        // elsewhere it ends the process.
        throw;
    } catch (const std::bad_alloc&) {
        return 3002;
    } catch (const std::length_error&) {
        return 3002;
    } catch (...) {
        return 3001;
    }
}

int FinalizeHandle(void** variable, bool sofOnly)
{
    if (!variable)
        return -1;
    CQivoClientProc* object = HandleRegistry::Take(*variable, sofOnly);
    if (!object)
        return -1;
    int code;
    try {
        code = object->FinalizeServerConnect();
    } catch (...) {
        code = CodeOfCurrentException();
    }
    delete object;
    *variable = nullptr;
    return code;
}

}  // namespace qivoexports
