// Request client of the advanced-signature ("G") business methods: one client per call, eleven
// operations on data in memory or on files in blocks, sent on pooled or one-shot connections.
#pragma once

#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/records/VerifyRequestInfo.h"
#include "clientapi/transport/service/PooledLease.h"
#include "platform/types.h"

class HPTCPPullAgent;
class MessageBuffer;

// An instance carries state from block to block: transfer size, position, output path and held
// connection. File operations set these fields outside m_lock, which is taken only inside the
// generalSign or generalVerifySign call of each block, so an instance must run one file operation
// at a time.
class QivoAdvanceSignClient final
{
public:
    QivoAdvanceSignClient();
    // Destroying m_lease gives back a connection that is still held.
    ~QivoAdvanceSignClient() = default;
    // Not copyable, since two clients with the same lease would release one connection twice.
    QivoAdvanceSignClient(const QivoAdvanceSignClient&) = delete;
    QivoAdvanceSignClient& operator=(const QivoAdvanceSignClient&) = delete;

    virtual int AttachSignGEx(const char* certRef, const char* digestAlg, const BYTE* data, int dataLen, BYTE* out,
                              int* outLen, ConfigInfo* record);
    virtual int VerifyAttachSignGEx(const char* digestAlg, const BYTE* signedData, int signedLen, BYTE* out,
                                    int* outLen, ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen);
    virtual int P1SignGEx(const char* certRef, const char* digestAlg, const BYTE* data, int dataLen, BYTE* out,
                          int* outLen, ConfigInfo* record);
    virtual int P1VerifySignG(const BYTE* srcData, int* srcLen, int requestCode, const char* signText, int* signLen,
                              ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen);
    // Also the block step of the file operations. fileName and sealId matter only for the seal
    // request codes.
    virtual int generalSign(const char* certRef, const BYTE* data, int dataLen, int requestCode, BYTE* out,
                            int* outLen, ConfigInfo* record, int ignored, BYTE rawResult, int token,
                            const char* fileName, const char* sealId);
    // srcData and srcLen are input and output at once: the source goes out from them and the reply
    // is parsed into them.
    virtual int generalVerifySign(const char* param, BYTE* srcData, int* srcLen, int requestCode,
                                  const BYTE* signedData, ConfigInfo* record, int* signedLen, int ignored1,
                                  int ignored2, int token, int item, BYTE* itemBuf, int* itemLen);
    // certFile is read only when the record's m_iSealCertMode is 4, and its content then replaces
    // certRef.
    virtual int generalSignFromFile(const char* certRef, int ignored1, int ignored2, const char* inFile,
                                    int requestCode, BYTE* out, int* outLen, ConfigInfo* record,
                                    const char* outFile, const char* sealId, const char* certFile);
    // The request code decides the file roles: for a detached signature fileB is the source and
    // fileA the signature, otherwise fileA is the signed file and fileB the output.
    virtual int generalVerifySignFromFile(const char* certRef, const char* fileA, int requestCode,
                                          const BYTE* signData, int signLen, const char* fileB, int unused1,
                                          int unused2, ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen);
    // Takes its data from memory and sends one request; the file part is the output.
    virtual int genstructureSignFromFile(const char* certRef, const BYTE* data, int dataLen, int ignored,
                                         int requestCode, BYTE* out, int* outLen, ConfigInfo* record,
                                         const char* outFile, const char* sealId, const char* certFile);
    virtual int degenstructureVerifyFromFile(const char* certRef, const char* inFile, int requestCode, int unused1,
                                             int unused2, const char* outFile, BYTE* out, int* outLen,
                                             ConfigInfo* record);
    // writerCode is used for writing the result, while the signing request has a fixed code.
    virtual int signEnvelopeFromFile(const char* certRef, const char* encCertText, int ignored1, int ignored2,
                                     const char* inFile, int writerCode, BYTE* out, int* outLen, const char* outFile,
                                     ConfigInfo* record);

private:
    SignRequestInfo FillSignRequest(ConfigInfo* record);
    VerifyRequestInfo FillVerifyRequest(ConfigInfo* record);
    int sendHttpInfo(ConfigInfo* record, SocketRequest& request, SocketReply& reply);
    int SendAttempt(ConfigInfo* record, SocketRequest& request, SocketReply& reply, ULONGLONG deadline);
    // Retries on new connections while the caller still holds the failed one.
    int mRetrySendHttpInfo(ConfigInfo* record, SocketRequest& request, SocketReply& reply, HPTCPPullAgent* failed,
                           int failedCode, ULONGLONG deadline);

    int ParsingSignHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record);
    int ParsingVerifyHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record);
    int generalSignHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record);
    int generalVerifyHTTPmessage(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record);
    // Takes the reply by value, so the caller's reply variable is not reassigned here.
    int GetVerifyResultItem(ConfigInfo* record, SocketReply reply, int item, BYTE* itemBuf, int* itemLen);

    // Builds, sends and leaves reply, code and server text in the record (steps 5 to 8 of every operation).
    int Exchange(ConfigInfo* record, int requestCode, int buildCode, const MessageBuffer& message, int messageLen,
                 bool withUri, bool verifyReply, SocketReply& reply);
    int Finish(ConfigInfo* record, const SocketReply& reply, int code);
    void TakeServerText(const char* message);

    // Needs m_iBlockSize to be set first.
    int GetBlockMode(const std::string& path, long long* readSize, int* chunked);
    int WriteResultFile(int requestCode, const BYTE* data, int len, const std::string& outputPath, int decode);
    // Writes one block result in the plain form (Base64 text when the record asks for it).
    int WritePlainResult(ConfigInfo* record, int requestCode, const BYTE* data, int len);
    int ReadCertificateFile(ConfigInfo* record, const char* certFile, std::string& certContent);
    // May return early with transfer fields changed; the calling operation resets them through
    // EndTransfer.
    int VerifyDetached(const char* certRef, const char* fileA, int requestCode, const BYTE* signData, int signLen,
                       const char* fileB, ConfigInfo* record, int item, BYTE* itemBuf, int* itemLen);
    // sourceOut may be null, in which case sourceOutLen is not used.
    int VerifyAttachedFile(const char* certRef, const char* fileA, int requestCode, ConfigInfo* record, int item,
                           BYTE* itemBuf, int* itemLen, BYTE* sourceOut, int* sourceOutLen);
    // Resets the transfer fields but not the lease, which the Transfer guard ends.
    void EndTransfer();

    QivoFileText m_text;           // charset "UTF-8" after construction
    CQivoCritical m_lock;
    std::string m_strOutputPath;   // local form
    // 1 at the start of a file operation, then passed by address to the writer; while it is set,
    // the framed header still has to be written.
    int m_iFirstWrite = 1;
    // A BlockPlan position, copied to the record before a block is sent.
    int m_iBlockPosition = 1;
    // Bytes of the whole transfer, including the signature for a detached verification; 0 outside
    // a transfer.
    long long m_llTransferSize = 0;
    // 1 when the file is larger than one block.
    int m_iChunked = 0;
    // From the record; 0 means that the file is not split.
    int m_iBlockSize = 0;
    int m_iLastSocket = -1;
    // Filled from a reply and moved to the record by Finish.
    std::string m_strServerError;  // local code page
    PooledLease m_lease;           // the pooled connection of the running request or block transfer
};
