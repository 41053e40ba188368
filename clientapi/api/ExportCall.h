// The steps every handle-first export takes: the handle check, the G flag write and the call, with no
// C++ exception leaving the export. Used by the definitions the export table expands into.
#pragma once

#include "clientapi/api/HandleRegistry.h"
#include "clientapi/client/CQivoClientProc.h"

namespace qivoexports {

// The G flag an export writes before its call; GN writes none.
enum GWrite { G0 = 0, G1 = 1, GN = -1 };

// The answer of an export whose operation threw: 3002 when memory ran out, otherwise 3001.
int CodeOfCurrentException();

// Runs call on the object behind handle: -1 when the handle is not live (or, with sofOnly, not a SOF
// handle). Object is CQivoClientProc or the SOF class derived from it.
template <typename Object, typename Call>
int RunOnHandle(const void* handle, bool sofOnly, GWrite g, Call call)
{
    try {
        CQivoClientProc* live = HandleRegistry::Find(handle, sofOnly);
        if (!live)
            return -1;
        if (g != GN)
            live->m_iGFlag = g;
        return call(static_cast<Object*>(live));
    } catch (...) {
        return CodeOfCurrentException();
    }
}

// The address of a local copy of an in/out length: 0 for a null pointer, written back after the call
// (the temporary lives to the end of the export's call expression).
class CopyOf {
public:
    explicit CopyOf(int* caller) : caller_(caller), value_(caller ? *caller : 0) {}
    ~CopyOf()
    {
        if (caller_)
            *caller_ = value_;
    }
    CopyOf(const CopyOf&) = delete;
    CopyOf& operator=(const CopyOf&) = delete;
    operator int*() { return &value_; }

private:
    int* caller_;
    int value_;
};

inline short Low16(int value)
{
    return static_cast<short>(static_cast<unsigned short>(static_cast<unsigned int>(value) & 0xFFFFu));
}

// Init: a new Class, its first operation; the handle in *variable, or null when there is none.
template <typename Class>
int InitHandle(void** variable, const char* ip, int port, int (CQivoClientProc::*first)(const char*, int),
               HandleKind kind)
{
    if (!variable)
        return -1;
    CQivoClientProc* object = nullptr;
    int code = -1;
    try {
        object = new Class;
        code = (object->*first)(ip, port);
    } catch (...) {
        code = -1;
    }
    if (code != 0) {
        delete object;
        *variable = nullptr;
        return code;
    }
    HandleRegistry::Add(object, kind);
    *variable = object;
    return 0;
}

// Finalize: the pools closed and the result cleared, the object released whatever that answers.
int FinalizeHandle(void** variable, bool sofOnly);

}  // namespace qivoexports
