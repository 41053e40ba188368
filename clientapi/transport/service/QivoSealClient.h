// Request client of the seal and document operations: seals on documents, conversions, watermarks.
// Works through its companion QivoPublic, created and deleted with it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/transport/service/QivoPublic.h"
#include "platform/types.h"

// The outcome of a call is kept in the caller's ConfigInfo, not here: return code in m_lErrCode,
// last reply in mstResponse, server message in m_strErrorMsg. The client itself holds just the
// companion and a lock, so one client can serve different records one after another.
class QivoSealClient final
{
public:
    QivoSealClient();
    // Need not be virtual although the class has virtual methods: it is final and has no base, so
    // it cannot be deleted through a base pointer.
    ~QivoSealClient() = default;
    QivoSealClient(const QivoSealClient&) = delete;
    QivoSealClient& operator=(const QivoSealClient&) = delete;

    // contents may be null and counts as empty. certFile matters only when the record's
    // m_iSealCertMode is 4, where it replaces certRef.
    virtual int SignFromFile(const char* certRef, int ignored1, int ignored2, const char* inFile, int requestCode,
                             BYTE* out, int* outLen, ConfigInfo* record, const char* contents, const char* outFile,
                             int ignored3, const char* certFile);
    virtual int ProcessDocument(const char* certRef, int ignored1, int ignored2, const char* inFile, int requestCode,
                                BYTE* out, int* outLen, ConfigInfo* record, const char* outFile, const char* sealId,
                                const char* certFile, const char* left, const char* top, const char* page,
                                BYTE* item1, int* item1Len, BYTE* item2, int* item2Len);
    virtual int VerifyData(BYTE* srcData, int* srcLen, int requestCode, const BYTE* signedData, ConfigInfo* record,
                           int* signedLen, int unused1, int unused2, int token, int item, BYTE* itemBuf,
                           int* itemLen);
    // Accepts only request codes 49, 51, 52, 85, 86, 109, 110 and 114; another code gives
    // QIVO_ERR_PARAM before the file is touched.
    virtual int VerifyDocument(int ignored, const char* inFile, int requestCode, int unused1, int unused2,
                               const char* outFile, int unused3, int unused4, ConfigInfo* record, int item,
                               BYTE* itemBuf, int* itemLen);

    int SignData(const char* certRef, const BYTE* data, int dataLen, int requestCode, BYTE* out, int* outLen,
                 int blockPosition, std::string contents, ConfigInfo* record);
    int GetVerifyResultItem(ConfigInfo* record, SocketReply reply, int item, BYTE* itemBuf, int* itemLen);

    // The reference is good only as long as this client lives.
    QivoPublic& Companion() { return *m_pPublic; }

private:
    using BlockRequest = std::function<int(const BYTE* block, int len, int position)>;
    // The sign-side block loop: framed result file when chunked with an output path, else plain.
    int RunSignBlocks(ConfigInfo* record, const std::string& localInput, long long size, long long readSize,
                      const char* outFile, int requestCode, const BlockRequest& request);
    int CertificateOf(ConfigInfo* record, const char* certRef, const char* certFile, std::string& cert);

    // Set in the constructor and never reset, so the methods use it without a null check.
    std::unique_ptr<QivoPublic> m_pPublic;
    // Used by ProcessDocument alone, for the whole call.
    CQivoCritical m_lock;
};
