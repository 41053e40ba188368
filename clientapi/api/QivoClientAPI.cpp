// The definitions of the client library's exports, expanded from the export table.
#include "clientapi/api/QivoClientAPI.h"

#include "clientapi/api/ExportCall.h"
#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/codec/LogPort.h"
#include "platform/export.h"

#include <type_traits>

using namespace qivoexports;

namespace {

// Certificate information item 7 of a certificate query, copied under the in/out length rule.
int QueryCertDSInfo(CQivoClientProc& object, const char* usage, const char* asymmAlg, const char* certRef,
                    int certMode, char* out, int* outLen)
{
    // The reply is read by a second call on the same object, so a failed query returns its code
    // and leaves out and outLen untouched.
    const int code = object.QueryCertInfoGEx(usage, asymmAlg, certRef, certMode, nullptr);
    if (code != 0)
        return code;
    return object.GetCertInfoEx("VS", 7, "", out, outLen);
}

}  // namespace

// Params is a parenthesised list that must name a parameter handle; Call is an expression on obj
// that sees the export's parameters by reference. A row with G1 sets m_iGFlag to 1 before Call
// runs, while GN leaves the flag as it was.
#define QIVO_EXPORT(G, Name, Params, Call)                                                            \
    SUITE_EXPORT int Name Params                                                                      \
    {                                                                                                 \
        return RunOnHandle<CQivoClientProc>(handle, false, G, [&](CQivoClientProc* obj) { return Call; }); \
    }
// The sofOnly check must pass before the cast to the derived class: a plain client handle gets -1
// and is never cast. GN is fixed because the SOF methods choose the flag through GRoute or
// ServiceRoute.
#define QIVO_SOF_EXPORT(Name, Params, Call)                                                            \
    SUITE_EXPORT int Name Params                                                                       \
    {                                                                                                  \
        return RunOnHandle<CSOF_QivoPexa_ClientProc>(handle, true, GN,                                 \
                                                     [&](CSOF_QivoPexa_ClientProc* obj) { return Call; }); \
    }
// Any Class other than CQivoClientProc is registered as Sof, and the SOF exports cast on the
// strength of that kind, so such a Class has to be the SOF class.
#define QIVO_INIT_EXPORT(Name, Class, First)                                                        \
    SUITE_EXPORT int Name(ClientHandle* handle, const char* ip, int port)                           \
    {                                                                                               \
        return InitHandle<Class>(handle, ip, port, &CQivoClientProc::First,                         \
                                 std::is_same<Class, CQivoClientProc>::value ? HandleKind::Client   \
                                                                             : HandleKind::Sof);    \
    }
// A SOF row refuses a plain client handle with -1, while a CQivoClientProc row takes both kinds;
// the virtual destructor makes the delete through the base pointer valid.
#define QIVO_FINALIZE_EXPORT(Name, Class)                                                     \
    SUITE_EXPORT int Name(ClientHandle* handle)                                               \
    {                                                                                         \
        return FinalizeHandle(handle, !std::is_same<Class, CQivoClientProc>::value);          \
    }
// Needs no handle, so only the exception barrier is left. Type must be able to hold an int, since
// the catch block returns 3001 or 3002.
#define QIVO_FREE_EXPORT(Type, Name, Params, Call)       \
    SUITE_EXPORT Type Name Params                        \
    {                                                    \
        try {                                            \
            return Call;                                 \
        } catch (...) {                                  \
            return CodeOfCurrentException();             \
        }                                                \
    }
// Expands to nothing, so a row of this kind gets its declaration from the header but no body from
// the table.
#define QIVO_PORT_EXPORT(Type, Name, Params)

#include "clientapi/api/ExportTable.def"
