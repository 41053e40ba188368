/* Tarn_DeriDodazuv: the certificate project library's C interface. Texts are UTF-16 (char16_t) and
 * null-terminated, except the file name of Cert_Try (ANSI). An output buffer receives the whole text
 * with its terminator only when outBytes exceeds its size by at least one byte; otherwise the call
 * answers 0 with last error 2023 and leaves the buffer alone. One last error serves all threads. */
#ifndef TOKENSUITE_TARN_DERIDODAZUV_H
#define TOKENSUITE_TARN_DERIDODAZUV_H

#include <stdbool.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

bool Cert_Init(const char16_t* dbPath);
bool Cert_Release(void);
bool Cert_GetDevChanged(void);
int Cert_GetKeyUsing(char16_t* out, unsigned int outBytes);
int Cert_GetAllKeyCert(const char16_t* keyDriverId, char16_t* out, unsigned int outBytes);
int Cert_GetAllCertGivenInfo(const char16_t* keyDriverId, char16_t* out, unsigned int outBytes);
bool Cert_ChangeUserPin(const char16_t* serial, const char16_t* oldPin, const char16_t* newPin, int* retries);
int Cert_CheckEmptyContainer(void);
int Cert_CheckEmptyContainerEx(char16_t* out, unsigned int outBytes);
bool Cert_DelEmptyContainer(const char16_t* pin, int* deleted, int* retries);
bool Cert_DelEmptyContainerEx(const char16_t* subject, const char16_t* pin, int* deleted, int* retries);
bool Cert_VerifyRootCert(const char16_t* serial);
int Cert_Try(const char* fileName);
void Cert_CrashInspector(void);
void Cert_CrashInspectorHang(void);
int GetErrorCode(void);
int fnDeriDodazuv(void);
extern int nDeriDodazuv;

/* Logging: thresholds of the database, file and console sinks (all 0: off); one message at level 0
 * (plain) to 5 (Info) with a printf format; an error record from four fields, module and format. */
void logInit(int databaseLevel, int fileLevel, int consoleLevel);
int logOutString(const char16_t* module, const char16_t* format, ...);
int outFatal(const char16_t* module, const char16_t* format, ...);
int outError(const char16_t* module, const char16_t* format, ...);
int outWarning(const char16_t* module, const char16_t* format, ...);
int outDebug(const char16_t* module, const char16_t* format, ...);
int outInfo(const char16_t* module, const char16_t* format, ...);
int outErrLog(const char16_t* rowId, const char16_t* clientId, const char16_t* errCode, const char16_t* funcCode,
              const char16_t* module, const char16_t* format, ...);

#ifdef __cplusplus
}
#endif

#endif
