/* The client library's C interface: every export of QivoClientAPI, declared from its export table.
   Texts are zero-terminated in the local code page; results are int codes (0 success, -1 no live
   handle). */
#ifndef QIVO_CLIENT_API_H
#define QIVO_CLIENT_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque handle that an Init export writes into the caller's variable. */
typedef void* ClientHandle;

#define QIVO_EXPORT(G, Name, Params, Call) int Name Params;
#define QIVO_SOF_EXPORT(Name, Params, Call) int Name Params;
#define QIVO_INIT_EXPORT(Name, Class, First) int Name(ClientHandle* handle, const char* ip, int port);
#define QIVO_FINALIZE_EXPORT(Name, Class) int Name(ClientHandle* handle);
#define QIVO_FREE_EXPORT(Type, Name, Params, Call) Type Name Params;
#define QIVO_PORT_EXPORT(Type, Name, Params) Type Name Params;
#include "clientapi/api/ExportTable.def"
#include "clientapi/api/ExportTableEnd.h"

#ifdef __cplusplus
}
#endif

#endif
