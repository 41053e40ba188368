// The client object behind every handle of the client library: its configuration (ServerInfo.ini), the
// server connections it prepares, the last reply, code and server error text, the option setters and
// getters, and every business operation the exports reach. The definitions are spread over one source
// file per area (CQivoClientProc<Area>.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clientapi/client/ServerSetup.h"
#include "clientapi/codec/QivoCritical.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/ReplyFieldTable.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/transport/ServerAddress.h"

// Holds the state of one client handle and offers the operations as methods on it. A G operation
// copies the settings into a ConfigInfo, adds its own inputs, runs one operation on that copy and
// stores the outcome in the object, where the result getters find it. A server change instead
// copies a ServerSetup out of the fields and connects from it. Settings and results therefore
// outlive a call and are shared by the calls made on the object; m_resultLock and m_serverLock
// guard the fields, and m_serverOrder keeps server changes apart.
class CQivoSocket;
class MessageBuffer;
// The types declared here without a body appear below just as references, as pointers or in
// declared signatures, so including this header does not pull in their definitions. A source file
// that reads their members includes the defining header itself.
struct GEnvelopeRow;
struct GEnvelopeFileRow;
struct GDocumentCall;
struct GHtmlSealCall;
struct GP1VerifyRow;
class EngineConnection;
// Held below in a std::unique_ptr, which needs the complete type where it deletes. The constructor
// and destructor are therefore defined in CQivoClientProc.cpp, which includes HPTCPPullAgent.h;
// defaulting them here would stop includers without that header from compiling.
class HPTCPPullAgent;
struct ResultLocator;
struct SignRequestInfo;
struct SocketRequest;
namespace enginefill {
struct SignArgs;
struct VerifyArgs;
}
namespace enginesend {
// An enum class declared without an underlying type has int underneath, so this is enough to pass
// a Repeat by value. The definition has to keep int as well, or the two declarations conflict.
enum class Repeat;
struct SocketSettings;
}
class QivoAdvanceSignClient;
class QivoSealClient;
class QivoServerIPPool;
class QivoSocketPool;

// Nearly all operations are virtual, so the order of their declarations fixes the layout of the
// virtual table. Inserting, removing or moving one means rebuilding everything compiled against
// this header. The public data members further down are part of the object's layout in the same
// way.
class CQivoClientProc
{
public:
    CQivoClientProc();
    // Ends the server connections through FinalizeServerConnect and removes a result file the
    // object made itself. Inside a destructor a virtual call reaches this class's own version, so
    // a derived class that overrides FinalizeServerConnect does not get its version run from here.
    virtual ~CQivoClientProc();
    // A copy would share the raw descriptors and the name of the temporary result file, and both
    // destructors would then act on the same file. The std::unique_ptr member could not be copied
    // in any case.
    CQivoClientProc(const CQivoClientProc&) = delete;
    CQivoClientProc& operator=(const CQivoClientProc&) = delete;

    // ---- Life, configuration and connection set-up ----
    // Runs the destructor; bit 0 of the flags also frees the object (it must come from new).
    virtual void Destroy(int flags);
    // Works from m_strConfigPath, so the path has to be set first. SetConfigFilePath calls it with
    // m_resultLock and m_serverLock held and keeps its code as the last code; the constructor
    // calls it without locks, as no other thread can know the object yet, and drops the code.
    // Because of the held locks it must not connect or take m_serverOrder.
    virtual int GetConfigInfo();
    // Adds a slash and the fixed file name to the folder, so /etc/app becomes
    // /etc/app/ServerInfo.ini. A null or empty folder answers 3001 and leaves the old path in
    // place. Any other folder makes it read the settings again, reset the socket pool if that is
    // in use, and connect through SetServerInfo when m_iIsConnect and m_iConnectServer are both
    // non-zero.
    virtual int SetConfigFilePath(const char* folder);
    // With a null or empty address it clears the last code and answers 0 without connecting or
    // storing the port, so a host can make a handle first and name its server later. Otherwise the
    // answer is that of SetServerInfo.
    virtual int InitServerConnect(const char* ip, int port);
    // Stores whichever of the two arguments is usable and connects with the result, so a null
    // address with port 9000 keeps the host and changes the port. The connects run with
    // m_serverOrder held but the other two locks free, which lets other threads read settings and
    // results meanwhile.
    virtual int SetServerInfo(const char* ip, int port);
    // Closes the registry's servers when the new TCP transport is in use, then answers with
    // ResetResult's code. The registry belongs to the process, so this is not limited to servers
    // that this object added. The socket pool is left alone. The destructor runs this as well, so
    // it has to bear a second call after a host has already finalised.
    virtual int FinalizeServerConnect();
    // The object's locks across a host's fork: held while the process forks, let go in the parent and
    // made anew in the child.
    void HoldLocksForFork();
    // Must follow HoldLocksForFork in both processes. The parent, with child false, unlocks in
    // reverse order. The child renews all three locks, including m_serverOrder, which was not
    // taken for the fork and may be in the hands of a thread the child does not have.
    void LetGoLocksAfterFork(bool child);

    // ---- Text and path helpers ----
    virtual int ConvertPathToFileSystemCharset(const char* text, std::string& out);
    virtual int ConvertPathToLocal(const char* text, std::string& out);
    virtual void GetFolderOfPath(const std::string& path, std::string& out);
    virtual void GetFileNameOfPath(const std::string& path, std::string& out);
    std::u16string LocalToWide(const std::string& text);
    std::string WideToLocal(const std::u16string& text);
    virtual bool AnsiToUtf8(const char* text, std::string& out);
    static int GenerateRandomLocal(int len, unsigned char* buf, int* bufLen);
    virtual std::string ReplaceAll(std::string text, std::string pattern, std::string replacement);
    virtual int HexTextToBytes(const char* hex, unsigned char* out, int* count);

    // ---- Error texts ----
    virtual int GetErrorMessageEx(int code, char* buf, int* len);
    virtual int GetErrorCodeEx();

    // ---- Per-call records and the result store ----
    virtual ConfigInfo CopyConfigToRequest();
    // Takes the finished record by value, so nothing done to it here shows in the caller's copy.
    // RunWithRecord calls it after failures too; if it were skipped then, the getters would go on
    // answering from an earlier call.
    virtual void StoreResult(ConfigInfo record, const char* traceName);
    virtual int ResetResult(int ignored);
    // Shares its answers with CopyResultRange, which serves located reply fields the same way, so
    // a change to the codes or their order belongs in both.
    virtual int GetDataEx(char* buf, int* len);
    virtual int GetDigestAlgEx(char* buf, int* len);
    virtual int GetTSASignedTime(char* buf, int* len);
    virtual int GetTSASID(char* buf, int* len);
    virtual int GetTSDataGEx(const char* a1, int a2, char* a3, int* a4);
    virtual int GetCertInfoEx(const char* type, int item, const char* ignored, char* buf, int* len);
    virtual int Base64EncodeToResult(const unsigned char* data, int len, std::string& dest);
    virtual int Base64DecodeResult(int capacity, char* buf, int* len);
    // The getters around it fill a buffer of the caller; this one takes the address of a pointer
    // instead, so the caller needs no size beforehand. CopyResultToNewBuffer below has the same
    // shape and makes its copy with malloc, so a buffer from there goes back with free.
    virtual int GetResultCopy(char** buf, int* len);
    virtual int GetFileNameEx(char* buf, int* len);
    virtual int GetFileEx(const char* folder);

    // ---- Options ----
    virtual int SetServerUriEx(const char* uri);
    virtual int SetTimeOutEx(int seconds);
    virtual int SetCertIDAlias(const char* signAlias, const char* encAlias);
    virtual int SetAlgorithmEx(const char* digestAlg, const char* encAlg);
    virtual int SetDigestAlgorithmById(int id);
    virtual int SetTsaSignedModeEx(int mode);
    virtual int SetServerIsHttps(int flag);
    virtual int SetASymmAlg(const char* alg);
    virtual int SetUnePwdMac(const char* une, const char* pwd, const char* mac);
    virtual int SetP1VerifyModeEx(int mode);
    virtual int SetEnvelopModeEx(int mode);
    virtual int SetEncryptModeEx(int mode);
    virtual int SetSealCertModeEx(int mode);
    virtual int SetXMLSignMode(int mode);
    virtual int SetBlockSize(int megabytes);
    virtual int SetFileSystemCharSet(const char* charset);
    virtual int SetSymmetricAlgotithm(const char* alg, const char* mode);
    virtual int SetSymmkeyMode(const char* mode);
    virtual int Qivo_SetSymmKeyCipherUsedKeypair(const char* keyAlg);
    virtual int Qivo_SetSignAsymmPadding(const char* padding);
    virtual int SetRequestCert(const char* cert);
    virtual int SetConfigConnectServer(int flag);
    virtual int Qivo_SetNewTCPInfo(int flag);
    virtual int SetTimeStampServerInfoEx(const char* ip, int port);
    virtual int InitTimeStampServerConnect(const char* ip, int port);

    // Takes no buffer size, like the other text getters here that have buf alone, so it cannot
    // check for room: the caller must provide enough for the whole stored text. CopyTextOut, which
    // is made for such copies, writes no terminator and relies on a zeroed buffer. For a
    // 9-character address that means at least 10 zeroed bytes.
    virtual int GetServerIPEx(char* buf);
    virtual int GetServerPortEx(int* port);
    virtual int GetConfigFilePath(char* buf);
    virtual int GetServerUriEx(char* buf);
    virtual int GetSignCertAliasEx(char* buf);
    virtual int GetEnCertAliasEx(char* buf);
    virtual int GetSignAlgorithmEx(char* buf);
    virtual int GetEnAlgorithmEx(char* buf);
    virtual int GetLocalDigestAlgEx(char* buf);
    virtual int GetSymmAlgEx(char* buf);
    virtual int GetSymmModeEx(char* buf);
    virtual int GetSymmkeyMode(char* buf);
    virtual int GetASymmAlg(char* buf);
    virtual int Qivo_GetSignAsymmPadding(char* buf);
    // Fills three buffers in one call, none with a size, so each has to hold its full text and a
    // closing zero.
    virtual int GetUnePwdMac(char* une, char* pwd, char* mac);
    virtual int GetTimeOutEx(int* seconds);
    virtual int GetTsaModeEx(int* mode);
    virtual int GetEnvelopModeEx(int* mode);
    virtual int GetSealCertModeEx(int* mode);
    virtual int GetEnvelopEncryptModeEx(int* mode);
    virtual int GetP1VerifyModeEx(int* mode);
    virtual int GetBlockSize(int* megabytes);
    virtual int GetServerIsHttps();
    virtual int Qivo_GetNewTCPInfo(int* flag);
    virtual int QivoGetVersionEx(char* buf, int* len);

    // ---- Request engines ----
    virtual int SignRequest(const char* cert, const char* data, int dataLen, int code, char* out, int* outLen,
                            int ignored, unsigned char rawResult, int token, const char* docName,
                            const char* sealId);
    // Takes the same leading arguments as SignRequest up to rawResult. After that the lists
    // differ: token follows at once there but comes last here, behind the connection and the file
    // name, so a call cannot be switched between the two by its name alone.
    virtual int SignRequestPooled(const char* cert, const char* data, int dataLen, int code, char* out, int* outLen,
                                  int ignored, unsigned char rawResult, CQivoSocket* connection,
                                  const char* fileName, int token);
    // data and dataLen are not const: they can bring content back as well as carry it in, so a
    // caller should pass a buffer of its own and not a shared one. The last pointer is not used
    // here, while the pooled twin reads its last argument as text.
    virtual int VerifyRequest(const char* key, char* data, int* dataLen, int code, const char* signData,
                              int signLen, int flag1, int flag2, int token, void* ignored);
    // The pooled twins lend a socket when the socket pool is off; the verify twin's last argument, when not
    // null, is the text of its extra text field.
    virtual int VerifyRequestPooled(const char* key, char* data, int* dataLen, int code, const char* signData,
                                    int signLen, int flag1, int flag2, CQivoSocket* connection, int token,
                                    void* ignored);
    virtual int CertP10Request(const char* alias, const char* certAlg, const char* subject, const char* keyAlg,
                               int keyLength, int code);
    virtual int Qivo_applayCertP10GEx(const char* alias, const char* keyAlg, int keyLength, char** out,
                                      int* outLen);
    virtual int RequestNeedsData(int code);
    virtual int VerifyRequestWithText(const char* key, char* data, int* dataLen, int code, const char* signText,
                                      int ignored1, int flag1, int flag2, int ignored2);
    virtual int VerifyRequestWithLength(const char* key, char* data, int* dataLen, int code, const char* signData,
                                        int* signLen, int flag1, int flag2);
    virtual int VerifyFileRequestChecked(const char* contentPath, int code, const char* signText,
                                         const char* signPath, const char* outFolder, unsigned char raw);
    // Trust lists and server-side keys (svcid requests whatever the G flag says).
    virtual int P7BCertUpload(const char* name, const char* path);
    virtual int P7BCertDownload(const char* name, int unused1, int unused2);
    virtual int P7BCertQuery(int unused1, int unused2);
    virtual int P7BCertDelete(const char* name);
    // Neither this nor PriKeyDecrypt has an output parameter: the two trailing numbers are unused
    // and the int is a code, so the text has to be fetched from the stored result afterwards.
    virtual int PubKeyEncrypt(const char* cert, const char* plain, int unused1, int unused2);
    virtual int PriKeyDecrypt(const char* cipher, int unused1, int unused2);

    // ---- Older server operations ----
    virtual int SimpleSignEx(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int DetachSignEx(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int AttachSignEx(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int EncryptEnvelopEx(const char* cert, const char* data, int len, char* out, int* outLen);
    // The second argument has no effect, but it is a const char* like its neighbours, so look at
    // the position of data with care when a call is copied from CreateSignedEnvelopFromFileEx,
    // which ignores the same place.
    virtual int CreateSignedEnvelopEx(const char* cert, const char* ignored, const char* data, int len, char* out,
                                      int* outLen);
    virtual int P1SignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                         int* outLen);
    virtual int HashDetachSign(const char* cert, const char* data, int len, const char* digestAlg, char* out,
                               int* outLen);
    virtual int HashDetachSignGEx(const char* cert, const char* data, int len, const char* digestAlg, char* out,
                                  int* outLen);
    virtual int XmlEnvelopingSignGEx(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int p1DigestSign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                             int* outLen);
    virtual int p1DigestSignRequest(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                    int* outLen);
    virtual int conductP1Sign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                              int* outLen);
    virtual int DetachSign(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int TsaSignEx(const char* cert, const char* data, int len, char* out, int* outLen, int mode);
    virtual int TsaGet(const char* serialId, char* out, int* outLen);
    virtual int GetRandomEx(int len, char* out, int* outLen);
    virtual int GetCSDigestEx(const char* cert, const char* data, int len, const char* digestAlg, char* out,
                              int* outLen);
    // Signing certificate first, encrypting certificate second. EncryptEnvelopeAndSignGEx and
    // EncryptSignedEnvelopFromFileGEX take them the other way round, and both are const char*, so
    // a swap compiles and gives each step the other's certificate.
    virtual int EncryptSignedEnvelopEx(const char* signCert, const char* encCert, const char* data, int len,
                                       char* out, int* outLen);
    virtual int VerifySimpleSignEx(const char* sign, char* data, int len);
    virtual int VerifyDetachedSignEx(const char* sign, char* data, int len);
    virtual int VerifyDetachedSign(const char* sign, char* data, int len);
    virtual int VerifyHashDetachedSign(const char* sign, char* digest, int len);
    // The order is algorithm, signature with length, digest with length. VerifyHashDetachedSign
    // starts with the signature and has no algorithm argument, so there the choice cannot come
    // from the call.
    virtual int VerifyHashDetachedSignGEx(const char* digestAlg, const char* sign, int signLen, const char* digest,
                                          int digestLen);
    virtual int VerifyAttachedSignEx(const char* sign, char* out, int* outLen);
    virtual int VerifyAttachSignAndDigest(const char* digestAlg, const char* signedMessage, const char* data,
                                          int len);
    virtual int DecryptEnvelopEx(const char* envelope, char* out, int* outLen);
    virtual int DecryptSignedEnvelopEx(const char* envelope, char* out, int* outLen);
    virtual int VerifySignedEnvelopEx(const char* envelope, char* out, int* outLen);
    virtual int XmlEnvelopedVerifyGEx(const char* xml, int len);
    virtual int P1VerifyEx(const char* cert, const char* digestAlg, const char* sign, int signLen, char* data,
                           int dataLen);
    virtual int p1DigestVerify(const char* cert, const char* digestAlg, int certMode, const char* sign,
                               int* signLen, char* data, int dataLen);
    virtual int p1DigestVerifyRequest(const char* cert, const char* digestAlg, int certMode, const char* sign,
                                      int* signLen, char* data, int dataLen);
    virtual int VerifyTsaSignEx(const char* token, char* out, int* outLen);
    virtual int VerifyTSValidityGEx(const char* cert, const char* token, int tokenLen, int mode);
    virtual int QueryCertInfoGEx(const char* usage, const char* asymmAlg, const char* certRef, int certMode,
                                 const char* ignored);
    virtual int Qivo_DeleteCert(const char* alias, const char* certAlg);
    virtual int Qivo_ApplyExtensionCertP10(const char* alias, const char* certAlg);
    virtual int Qivo_ApplayUpdateCertP10GEx(const char* alias, const char* certAlg, const char* subject,
                                            const char* keyAlg, int keyLength);
    virtual int Qivo_ImportSingleCertGEx(const char* identity, const char* digestAlg, const char* encAlg,
                                         const char* fourth, const char* inFile);
    virtual int GetTSInfoGEx(const char* cert, const char* format, const char* data, int len, char* out,
                             int* outLen);
    virtual int GetTSDetailGEx(const char* cert, const char* format, const char* data, int len,
                               const char* returnType, char* out, int* outLen);
    virtual int CreateTSRequestGEx(const char* cert, const char* data, int len, int reqType, const char* format,
                                   const char* digestAlg, char* out, int* outLen);
    virtual int CreateTSResponseGEx(const char* cert, const char* data, int len, int reqType, const char* format,
                                    const char* digestAlg, char* out, int* outLen);
    virtual int applyTimeStampFileDigestGEx(const char* cert, int format, const char* digestAlg, const char* data,
                                            int len, const char* outFile);

    // ---- Older file operations and the object's file engines ----
    virtual int SignFileRequest(const char* cert, const char* inFile, int code, char* out, int* outLen,
                                const char* outFile, unsigned char raw);
    virtual int VerifyFileRequest(const char* contentPath, int code, const char* signData, int signLen,
                                  const char* signPath, const char* outFolder, unsigned char raw);
    virtual int SignFileRequestPooled(const char* identity, const char* digestAlg, const char* encAlg,
                                      const char* fourth, const char* inFile, int code);
    virtual int SignFileDigestRequest(const char* cert, const char* data, int len, int code, char* out, int* outLen,
                                      const char* outFile, int value, const char* certFile);
    virtual int EncryptSignEnvelopStream(const char* cert, const char* ignored, const char* inFile, int code,
                                         char* out, int* outLen, const char* outFile);
    virtual int DecryptSignEnvelopStream(const char* cert, const char* pathA, int code, const char* signData,
                                         int signLen, const char* pathB, int flagX, int flagY);
    virtual int SimpleSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                     const char* outFile, unsigned char raw);
    virtual int DetachSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                     const char* outFile, unsigned char raw);
    virtual int AttachSignFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                     const char* outFile, unsigned char raw);
    virtual int EncryptEnvelopFromFileEx(const char* cert, const char* inFile, char* out, int* outLen,
                                         const char* outFile, unsigned char raw);
    virtual int CreateSignedEnvelopFromFileEx(const char* cert, const char* ignored, const char* inFile, char* out,
                                              int* outLen, const char* outFile, unsigned char raw);
    virtual int SymmEncryptFromFile(const char* key, const char* inFile, char* out, int* outLen,
                                    const char* outFile, unsigned char raw);
    virtual int EncryptSignedEnvelopFromFileEx(const char* signCert, const char* encCert, const char* inFile,
                                               char* out, int* outLen, const char* outFile, unsigned char raw);
    virtual int BigEncryptSignedEnvelopFromFileEx(const char* signCert, const char* encCert, const char* inFile,
                                                  char* out, int* outLen, const char* outFile, unsigned char raw);
    virtual int VerifySimpleSignFromFileEx(const char* contentPath, const char* signText, const char* signPath,
                                           unsigned char raw);
    virtual int VerifyDetachedSignFromFileEx(const char* contentPath, const char* signText, const char* signPath,
                                             unsigned char raw);
    virtual int VerifyAttachedSignFromFileEx(const char* signPath, const char* ignored1, const char* ignored2,
                                             const char* outFolder, unsigned char raw);
    virtual int DecryptEnvelopFromFileEx(const char* signPath, const char* ignored1, const char* ignored2,
                                         const char* outFolder, unsigned char raw);
    virtual int VerifySignedEnvelopFromFileEx(const char* signPath, const char* ignored1, const char* ignored2,
                                              const char* outFolder, unsigned char raw);
    virtual int DecryptSignedEnvelopFromFile(const char* signPath, const char* ignored1, const char* ignored2,
                                             const char* outFolder, unsigned char raw);
    virtual int SymmDecryptFromFile(const char* key, const char* inFile, const char* ignored1,
                                    const char* ignored2, const char* outFolder, unsigned char raw);
    virtual int encryptSignEnvelopStreamSypGEx(const char* cert, const char* ignored1, int certMode,
                                               const char* digestAlg, const char* ignored2, const char* inFile,
                                               const char* outFile, char* out, int* outLen);
    virtual int decryptSignEnvelopStreamSypGEx(const char* encAlias, int certMode, const char* digestAlg,
                                               const char* ignored, const char* inFile, const char* outFile);

    // ---- File services ----
    virtual int ReadWholeFile(const char* path, std::unique_ptr<unsigned char[]>& buffer, long long* size);
    // Unlike ReadWholeFile, which makes the buffer, this fills one of the caller, who must know
    // the size first; GetFileSize reports it in the same type. Sizes are long long, because a file
    // can exceed the 2,147,483,647 bytes an int can count.
    virtual int ReadFileIntoBuffer(const char* path, unsigned char* buffer, long long* size);
    virtual int GetFileSize(const char* path, long long* size);
    virtual int CheckFileSize(const char* path, long long* size);
    virtual int WriteDataToFile(const char* data, long long len, const char* path);
    // len is an int here and a long long in WriteDataToFile, so one call covers at most
    // 2,147,483,647 characters. Four Base64 characters give three bytes: 1,000,000 characters
    // without padding decode to 750,000 bytes.
    virtual int WriteBase64DecodedToFile(int code, const char* data, int len, const char* path,
                                         unsigned char decode);
    virtual int CreateDirectories(const char* path);
    virtual int PlanFileBlocks(const char* path, long long* readSize);
    virtual int CheckFileBlocks(const char* path, long long* readSize);
    virtual int WrapFileAsDSignXml(int code, const char* fileName, const char* block, int len, std::string& out);
    // content comes back as a pointer with its length, as file content can hold zero bytes: read
    // contentLen bytes and do not rely on a terminator. name is a std::string and needs no
    // release.
    virtual int UnwrapDSignXml(const char* xml, std::string& name, unsigned char** content, int* contentLen);
    virtual int ExtractSignedDataCertificates(const char* pathA, const char* pathB, unsigned char** out,
                                              int* outLen);

    // ---- Local cipher and encoding operations ----
    virtual int SymmEncryptInit(long long* handle, const char* cipherName, const unsigned char* key, int keyLen,
                                const unsigned char* iv, int ivLen, long long total);
    // Works on the stream that SymmEncryptInit opened under handle. The map m_mSymmStreams belongs
    // to the object, so a handle means nothing to another client object. Each call can return its
    // own piece through out with a length of its own. That length need not equal len: a block mode
    // with 16-byte blocks can answer 20 bytes with 16 and keep 4 for later.
    virtual int SymmEncryptUpdate(long long handle, const unsigned char* in, int len, unsigned char** out,
                                  int* outLen, long long* paddedTotal);
    // Ends the stream after the last Update. Bytes held back for an incomplete block can come out
    // here, so leaving the call out can cut off the end of the ciphertext.
    virtual int SymmEncryptFinal(long long handle, unsigned char** out, int* outLen);
    // Takes the total length up front as a long long, so the whole stream can be larger than one
    // int-sized piece. Key and IV are both plain byte pointers with separate lengths; keep each
    // length next to its own pointer, as a swapped pair compiles.
    virtual int SymmDecryptInit(long long* handle, const char* cipherName, const unsigned char* key, int keyLen,
                                const unsigned char* iv, int ivLen, long long total);
    // Has no paddedTotal, unlike the encrypting side. Padding makes the ciphertext longer than the
    // plain text: with 16-byte blocks and PKCS#7 padding 20 bytes become 32, a size the encrypting
    // caller cannot take from its own input length.
    virtual int SymmDecryptUpdate(long long handle, const unsigned char* in, int len, unsigned char** out,
                                  int* outLen);
    // Padding sits in the last block, so the end of the plain text is settled only by this call;
    // treat what the updates returned as incomplete until it has answered.
    virtual int SymmDecryptFinal(long long handle, unsigned char** out, int* outLen);
    virtual int EvpDecryptByName(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                                 const char* cipherName, const unsigned char* in, int len, unsigned char** out,
                                 int* outLen);
    // GCM is a counter mode, so plain text and ciphertext have the same length and no padding
    // applies. The list has no argument of its own for a tag or for additional data.
    virtual int AesGcmDecrypt(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                              const char* cipherName, const unsigned char* in, int len, unsigned char** out,
                              int* outLen);
    // ECB uses no IV, so there is none in the list. SM4 has a 16-byte key and 16-byte blocks: 32
    // bytes of input are two blocks, and with PKCS#7 padding removed they leave 16 to 31 bytes of
    // plain text.
    virtual int Sm4EcbDecryptData(const unsigned char* key, int keyLen, const unsigned char* in, int len,
                                  unsigned char** out, int* outLen, int padding);
    // The IV comes before the key here, the reverse of EvpDecryptByName, AesGcmDecrypt and
    // SymmDecryptBuffer. Both are const unsigned char*, so a swap compiles. No IV length is
    // passed: CBC with SM4 uses one block, 16 bytes, and the caller must supply that many.
    virtual int Sm4CbcDecryptData(const unsigned char* iv, const unsigned char* key, int keyLen,
                                  const unsigned char* in, int len, unsigned char** out, int* outLen, int padding);
    virtual int SymmDecryptBuffer(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                                  const char* cipherName, const unsigned char* in, int len, int flags,
                                  unsigned char** out, int* outLen);
    virtual int CipherPaddingMode(const char* cipherName);
    virtual int Base64EncodeAlloc(const unsigned char* data, int len, char** out, int* outLen);
    virtual int Base64DecodeAlloc(const char* text, int len, unsigned char** out, int* outLen);
    // Base64 writes 4 characters for each group of 3 bytes, full or not: 10 bytes take 16
    // characters, and a terminator makes it 17. Size out by that rule and not by len.
    virtual int GetBase64EnCodeEx(const char* data, int len, char* out, int* outLen);
    virtual int GetBase64DecodeEx(const char* text, char* out, int* outLen);
    virtual int GetBase64HashEncodeEx(const char* a1, int a2, char* a3, int* a4);
    virtual int SymmEncryptFromServerFile(const char* key, const char* inFile, const char* ignored1,
                                          const char* ignored2, const char* outFile);
    virtual int SymmDecryptFromServerFile(const char* key, const char* inFile, const char* ignored1,
                                          const char* ignored2, const char* outFile);
    virtual int SymmDecryptGroupFromServerFile(const char* key, const char* inFile, const char* ignored1,
                                               const char* ignored2, const char* outFolder);

    // ---- Advanced-signature operations (G family) ----
    virtual int generalSignG(const char* cert, const char* data, int dataLen, char* out, int* outLen, int code,
                             int outsideMode, int certIdMode, const char* text);
    // Puts the data before the signature, while P1VerifyGEx and its relatives take the signature
    // first. Both lengths are pointers here. item, itemBuf and itemLen give room for a second
    // output beside data; many of the verifying and decrypting G methods carry the same three at
    // the end of their lists.
    virtual int generalVerifySignG(const char* cert, char* data, int* dataLen, int code, const char* signData,
                                   int* signLen, int flag1, int flag2, int value, int item, char* itemBuf,
                                   int* itemLen);
    virtual int SignFromFileG(const char* cert, int value1, int value2, const char* inFile, int code, char* out,
                              int* outLen, const char* outFile, const char* text, const char* certFile,
                              int outsideMode);
    virtual int VerifySignFromFileG(const char* cert, const char* fileA, int code, const char* signData,
                                    int signLen, const char* fileB, int value1, int value2, int outsideMode,
                                    int item, char* itemBuf, int* itemLen);
    virtual int SignEnvelopeFromFileG(const char* cert, const char* encCert, int ignored1, int ignored2,
                                      const char* inFile, int code, char* out, int* outLen, const char* outFile);
    virtual int SignFromFileGenstructureG(const char* cert, const char* data, int dataLen, int ignored, int code,
                                          char* out, int* outLen, const char* outFile, const char* sealId,
                                          const char* certFile);
    virtual int VerifyFromFileGenstructureG(const char* cert, const char* inFile, int code, int v1, int v2,
                                            const char* outFile, char* out, int* outLen);
    virtual int DetachSignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                              int* outLen);
    virtual int AttachSignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                              int* outLen);
    virtual int P1SignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                          int* outLen);
    virtual int MOFDetachSignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                int* outLen);
    virtual int MOFP1SignEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                            int* outLen);
    virtual int UnionPay_P1SignGEx(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                   int* outLen);
    virtual int UnformatNormalSign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                                   int* outLen);
    virtual int ebP1Sign(const char* cert, const char* digestAlg, const char* data, int len, char* out,
                         int* outLen);
    virtual int UnionPay_OneDigestSignGEx(const char* cert, const char* digestAlg, const char* data, int len,
                                          char* out, int* outLen);
    virtual int UnionPay_AsymmEncryptG(const char* cert, int certMode, const char* data, int len, char* out,
                                       int* outLen);
    virtual int digestGEx(const char* digestAlg, const char* data, int len, char* out, int* outLen);
    // The length is itself passed as text with the length of that text: the load test gives "16"
    // and 2, with a 64-byte buffer and outLen preset to 64. Set outLen before each call, since it
    // is a pointer and may hold another value after the last one. GetRandomEx takes the length as
    // an int instead.
    virtual int GenerateRandomGEx(const char* lenText, int textLen, char* out, int* outLen);
    virtual int ApplyTimeStampGEx(const char* cert, int mode, const char* digestAlg, const char* data, int len,
                                  char* out, int* outLen);
    // The room in out is passed by value, so this call has no way to report a written length
    // through it, unlike ApplyTimeStampGEx with its outLen pointer.
    virtual int applyTimeStampDigestGEx(const char* cert, int mode, const char* digestAlg, const char* digest,
                                        int len, char* out, int outCapacity);
    virtual int XmlEnvelopedSignGEx(const char* cert, const char* data, int len, char* out, int* outLen);
    virtual int SymmEncryptGEx(const char* key, const char* data, int len, char* out, int* outLen);
    virtual int SymmDecryptGEx(const char* key, const char* cipher, int len, char* out, int* outLen, int item,
                               char* itemBuf, int* itemLen);
    virtual int SymmEncryptOutKeyGEx(const char* key, const char* data, int len, char* out, int* outLen,
                                     int keyForm);
    // hex is a bool between two ints, and an int converts to bool silently: an item of 5 passed
    // one place too early would count as true. SymmEncryptOutKeyGEx has no such flag.
    virtual int SymmDecryptOutKeyGEx(const char* key, const char* cipher, int unused, char* out, int* outLen,
                                     int keyForm, bool hex, int item, char* itemBuf, int* itemLen);
    virtual int VerifyAttachSignGEx(const char* cert, const char* signData, int signLen, char* out, int* outLen,
                                    int item, char* itemBuf, int* itemLen);
    virtual int VerifyDetachedSignGEx(const char* digestAlg, const char* sign, int signLen, const char* data,
                                      int dataLen, int item, char* itemBuf, int* itemLen);
    virtual int MOFVerifyDetachedSignEx(const char* cert, const char* digestAlg, const char* sign, int signLen,
                                        const char* data, int dataLen, int item, char* itemBuf, int* itemLen);
    virtual int ebP1SignVerify(const char* cert, const char* digestAlg, int verifyMode, const char* sign,
                               int signLen, const char* data, int dataLen, int item, char* itemBuf, int* itemLen);
    virtual int UnionPay_AsymmDecryptG(const char* cert, int certMode, const char* cipher, int* cipherLen,
                                       char* out, int* outLen, int item, char* itemBuf, int* itemLen);
    virtual int DecryptSignedEnvelopGEx(const char* envelope, int len, char* out, int* outLen, int item,
                                        char* itemBuf, int* itemLen);
    virtual int parsingEnvelopeGEx(const char* envelope, int len);
    virtual int VerifyTimeStampGEx(const char* token, int len);
    virtual int AsymmEncryptG(const char* cert, int certMode, const char* data, int len, char* out, int* outLen);
    // outLen and cipherLen are neighbours here and both int*, so swapping them compiles.
    // UnionPay_AsymmDecryptG has cipherLen directly after cipher, ahead of out, so a call taken
    // over from there has to be reordered.
    virtual int AsymmDecryptG(const char* cert, int certMode, const char* cipher, char* out, int* outLen,
                              int* cipherLen, int item, char* itemBuf, int* itemLen);
    // certFile comes second and encAlg fourth. MOFEncryptEnvelop has the same types in the same
    // places with these two exchanged, so a call copied from one to the other compiles but passes
    // the file name as the algorithm.
    virtual int EncryptEnvelopGEx(const char* cert, const char* certFile, int certMode, const char* encAlg,
                                  const char* data, int len, char* out, int* outLen);
    virtual int MOFEncryptEnvelop(const char* cert, const char* encAlg, int certMode, const char* certFile,
                                  const char* data, int len, char* out, int* outLen);
    virtual int MoreEncryptEnvelopGEx(const char* cert, const char* certFile, int certMode, const char* encAlg,
                                      const char* data, int len, char* out, int* outLen);
    // Here the encrypting certificate leads and certFile follows encAlg, which is neither the
    // order of EncryptSignedEnvelopEx nor that of EncryptEnvelopGEx.
    virtual int EncryptEnvelopeAndSignGEx(const char* encCert, const char* signCert, int certMode,
                                          const char* encAlg, const char* certFile, const char* data, int len,
                                          char* out, int* outLen);
    virtual int DecryptEnvelopGEx(const char* envelope, int* envelopeLen, char* out, int* outLen, int item,
                                  char* itemBuf, int* itemLen);
    virtual int MOFDecryptEnvelop(const char* envelope, int envelopeLen, char* out, int* outLen, int item,
                                  char* itemBuf, int* itemLen);
    // The methods from here to UnionPay_OneDigestSignVGEx share this argument list. P1VerifyFrame
    // takes the same list behind a GP1VerifyRow, so what sets the variants apart can stay in the
    // row. Whoever adds an argument to one of them should look at the frame and the other methods
    // too.
    virtual int P1VerifyGEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                            const char* sign, int signLen, const char* data, int dataLen, int item, char* itemBuf,
                            int* itemLen);
    virtual int P1VerifySignG(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                              const char* sign, int signLen, const char* data, int dataLen, int item,
                              char* itemBuf, int* itemLen);
    virtual int MOFP1VerifyEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                              const char* sign, int signLen, const char* data, int dataLen, int item, char* itemBuf,
                              int* itemLen);
    virtual int UnionPay_P1VerifyGEx(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                     const char* sign, int signLen, const char* data, int dataLen, int item,
                                     char* itemBuf, int* itemLen);
    virtual int UnformatNormalVerify(const char* cert, const char* digestAlg, int p1Mode, const char* certFile,
                                     const char* sign, int signLen, const char* data, int dataLen, int item,
                                     char* itemBuf, int* itemLen);
    virtual int UnionPay_OneDigestSignVGEx(const char* cert, const char* digestAlg, int p1Mode,
                                           const char* certFile, const char* sign, int signLen, const char* data,
                                           int dataLen, int item, char* itemBuf, int* itemLen);
    virtual int Qivo_p1DigestSignGEx(const char* cert, const char* digestFormat, const char* digest, int len,
                                     char* out, int* outLen);
    // Digest before signature, the reverse of P1VerifyGEx. Both are a const char* with an int, so
    // the two pairs can be exchanged without a compiler error. The second argument is unused; the
    // format is the third.
    virtual int Qivo_p1DigestVerifyGEx(const char* cert, const char* unused, const char* digestFormat,
                                       const char* digest, int len, const char* sign, int signLen);
    virtual int MOF_ApplayTimeStampGEx(const char* cert, const char* digestAlg, int mode, const char* data,
                                       int len, char* out, int* outLen);
    virtual int MOF_VerifyTimeStampGEx(const char* token, int len, int item, char* itemBuf, int* itemLen);

    // ---- Advanced-signature file operations ----
    virtual int EncryptEnvelopFromFileGEx(const char* cert, const char* certFile, int certMode, const char* encAlg,
                                          const char* inFile, const char* outFile);
    virtual int MOF_EncryptEnvelopFromFileGEx(const char* cert, const char* certFile, int certMode,
                                              const char* encAlg, const char* inFile, const char* outFile);
    // certMode comes directly after cert, and certFile after encAlg, unlike in
    // EncryptEnvelopFromFileGEx. That leaves five texts in a row from encAlg to out, which nothing
    // but their order tells apart.
    virtual int MoreEncryptEnvelopFileGEx(const char* cert, int certMode, const char* encAlg, const char* certFile,
                                          const char* inFile, const char* outFile, char* out, int* outLen);
    virtual int EncryptSignedEnvelopFromFileGEX(const char* encCert, const char* signCert, int certMode,
                                                const char* encAlg, const char* certFile, const char* inFile,
                                                const char* outFile, char* out, int* outLen);
    virtual int DecryptEnvelopFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                          int* itemLen);
    virtual int MOF_DecryptEnvelopFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                              int* itemLen);
    virtual int AttachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                      const char* outFile);
    virtual int DetachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                      const char* outFile);
    virtual int MOF_DetachSignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile,
                                          const char* outFile);
    virtual int P1SignFromFileGEx(const char* cert, const char* digestAlg, const char* inFile, int value1,
                                  int value2, const char* outFile, char* out, int* outLen);
    virtual int AttachVerifyFromFileGEx(const char* inFile, const char* outFile, int item, char* itemBuf,
                                        int* itemLen);
    virtual int DetachVerifyFromFileGEx(const char* digestAlg, const char* signFile, const char* dataFile, int item,
                                        char* itemBuf, int* itemLen);
    virtual int MOF_DetachVerifyFromFileGEx(const char* digestAlg, const char* signFile, const char* dataFile,
                                            int item, char* itemBuf, int* itemLen);
    virtual int P1VerifyFromFileGEx(const char* cert, const char* digestAlg, const char* signFile,
                                    const char* sign, int signLen, const char* dataFile, int value1, int value2,
                                    const char* certFile, int item, char* itemBuf, int* itemLen);
    virtual int SymmEncryptFromFileGEx(const char* key, const char* inFile, const char* outFile);
    virtual int SymmDecryptFromFileGEx(const char* key, const char* inFile, const char* outFile, int item,
                                       char* itemBuf, int* itemLen);
    virtual int SymmEncryptOutKeyFileGEx(const char* key, const char* inFile, const char* outFile, int keyForm);
    virtual int SymmDecryptOutKeyFileGEx(const char* key, const char* inFile, const char* outFile, int keyForm,
                                         int item, char* itemBuf, int* itemLen);
    virtual int PDF_SignFromFileEx(const char* cert, const char* digestAlg, const char* unused,
                                   const char* certFile, const char* inFile, const char* outFile);
    virtual int PDF_SealFromFileEx(const char* sealId, const char* cert, int sealCertMode, const char* certFile,
                                   const char* inFile, const char* outFile);
    virtual int ViewSignPDF(const char* sealId, int sealCertMode, const char* cert, const char* certFile,
                            const char* inFile, const char* outFile);
    virtual int PDF_SealFromFileGEx(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                    const char* certFile, const char* inFile, const char* outFile);
    virtual int PDF_SealFromFileVGEx(const char* digestAlg, const char* inFile, const char* outFile, int item,
                                     char* itemBuf, int* itemLen);
    virtual int ebFileSignGEx(const char* cert, const char* digestAlg, const char* inFile, const char* outFile);
    virtual int ebFileSignGVEx(const char* cert, const char* digestAlg, int verifyMode, const char* fileA,
                               const char* fileB, const char* sign, int signLen, int item, char* itemBuf,
                               int* itemLen);
    virtual int APKSignGEx(const char* cert, const char* digestAlg, const char* inFile, const char* outFile);
    virtual int APKSignGVEx(const char* inFile, const char* outFile, int item, char* itemBuf, int* itemLen);
    virtual int PBCSignEnvelopeGenstructureGEx(const char* cert, const char* encCert, const char* digestAlg,
                                               const char* encAlg, const char* inFile, const char* outFile);
    virtual int PBCSignDevelopeDenstructureGEx(const char* cert, const char* digestAlg, const char* inFile,
                                               const char* outFile, int item, char* itemBuf, int* itemLen);
    virtual int VerifyTimeStampFileGEx(const char* inFile, const char* tokenFile);
    // The certificate comes last here, after both paths, while ebFileSignGEx and APKSignGEx begin
    // with it. All three are const char*, so a call that starts with the certificate compiles and
    // takes its reference for the input file.
    virtual int applyTimeStampFileGEx(const char* inFile, const char* outFile, const char* cert);
    virtual int MoreDecryptEnvelopFileGEx(const char* inFile, const char* sign, int signLen, int item,
                                          char* itemBuf, int* itemLen);
    virtual int DecryptSignedEnvelopFromFileGEX(const char* unused, const char* inFile, const char* outFile,
                                                int item, char* itemBuf, int* itemLen);

    // ---- Seal-service and document operations ----
    virtual int Qivo_SignFromFileG(const char* cert, const char* contents, const char* inFile, int code,
                                   const char* outFile);
    virtual int OFD_SealSignGEx(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                const char* certFile, const char* inFile, const char* outFile);
    virtual int OFD_SignGEx(const char* cert, const char* digestAlg, int sealCertMode, const char* certFile,
                            const char* inFile, const char* outFile);
    virtual int OFD_SealVerifyGEx(const char* digestAlg, const char* inFile, int item, char* itemBuf, int* itemLen);
    virtual int OFD_VerifyGEx(const char* digestAlg, const char* inFile, int item, char* itemBuf, int* itemLen);
    virtual int ViewVerifyPDF(const char* digestAlg, const char* inFile, int item, char* itemBuf, int* itemLen);
    virtual int PDF_VerifySealFromFileEx(const char* digestAlg, const char* inFile, int item, char* itemBuf,
                                         int* itemLen);
    virtual int PDF_VerifySignFromFileEx(const char* digestAlg, const char* inFile, int item, char* itemBuf,
                                         int* itemLen);
    virtual int Qivo_htmlToPdfByMap(const char* templateId, const char* inFile, const char* outFile);
    // Both column bounds come before both row bounds, and they are texts: columns 1 to 3 and rows
    // 5 to 8 are passed as "1", "3", "5", "8" and not corner by corner. The fields m_strFromCol to
    // m_strToRow keep the same order.
    virtual int officeVisualSign(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                 const char* unused, const char* fromCol, const char* toCol, const char* fromRow,
                                 const char* toRow, const char* unused2, const char* inFile, const char* outFile);
    virtual int Qivo_sealcancel(const char* cancelParam, const char* cert, const char* digestAlg, int sealCertMode,
                                const char* unused, const char* inFile, const char* outFile);
    virtual int Qivo_officeSign(const char* cert, const char* digestAlg, int sealCertMode, const char* unused,
                                const char* inFile, const char* outFile);
    virtual int Qivo_officeVerify(const char* inFile, int item, char* itemBuf, int* itemLen);
    virtual int Qivo_ofdtopdf(const char* inFile, const char* outFile);
    virtual int Qivo_pdftoofd(const char* inFile, const char* outFile);
    virtual int Qivo_wordtopdf(const char* inFile, const char* outFile);
    virtual int Qivo_signOfdSeSealOfGovernment(const char* sealId, const char* cert, const char* digestAlg,
                                               int sealCertMode, const char* certFile, const char* inFile,
                                               const char* outFile);
    virtual int Qivo_signPdfSeSealOfGovernment(const char* sealId, const char* cert, const char* digestAlg,
                                               int sealCertMode, const char* certFile, const char* inFile,
                                               const char* outFile);
    virtual int Qivo_verifyOfdSeSealOfGovernment(const char* digestAlg, const char* inFile, int item,
                                                 char* itemBuf, int* itemLen);
    virtual int Qivo_verifyPDFSeSealOfGovernment(const char* digestAlg, const char* inFile, int item,
                                                 char* itemBuf, int* itemLen);
    virtual int Qivo_sealPlain(const char* sealId, const char* digestAlg, const char* inFile, const char* outFile,
                               const char* left, const char* top, const char* page, char* item1, int* item1Len);
    virtual int Qivo_sealClient(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                const char* unused, const char* plain, const char* signData, const char* inFile,
                                const char* outFile);
    // Same list as Qivo_sealPlain with a second output pair at the end. Each pair needs its own
    // length variable, since one shared by the two would be overwritten.
    virtual int Qivo_sealPlainForS(const char* sealId, const char* digestAlg, const char* inFile,
                                   const char* outFile, const char* left, const char* top, const char* page,
                                   char* item1, int* item1Len, char* item2, int* item2Len);
    virtual int Qivo_HTML5SealFromFileGEx(const char* sealId, const char* cert, const char* digestAlg,
                                          int sealCertMode, const char* certFile, const char* inFile,
                                          const char* outFile, const char* left, const char* top,
                                          const char* page);
    virtual int Qivo_WordSignFromFileEx(const char* sealId, const char* cert, const char* digestAlg,
                                        int sealCertMode, const char* certFile, const char* inFile,
                                        const char* outFile);
    virtual int Qivo_sealVerifyForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                       const char* signData, int signLen);
    virtual int Qivo_destoryCert(const char* certId, const char* certAlg);
    virtual int Qivo_WaterMarkPDFText(const char* ids, const char* contents, const char* inFile,
                                      const char* outFile);
    virtual int Qivo_WaterMarkPDFQrCode(const char* ids, const char* contents, const char* inFile,
                                        const char* outFile);
    virtual int Qivo_WaterMarkPDFImage(const char* ids, const char* contents, const char* inFile,
                                       const char* outFile);
    virtual int Qivo_WaterMarkWordText(const char* ids, const char* contents, const char* inFile,
                                       const char* outFile);
    virtual int Qivo_WaterMarkWordQrCode(const char* ids, const char* contents, const char* inFile,
                                         const char* outFile);
    virtual int Qivo_WaterMarkWordImage(const char* ids, const char* contents, const char* inFile,
                                        const char* outFile);
    // The document and sign identifiers follow the seal here, and the algorithm comes later;
    // Qivo_handSignForHtml, Qivo_saveSealForHtml and Qivo_sealVerifyForHtml begin with the
    // algorithm. These arguments are const char* throughout, so the compiler accepts a mixed-up
    // order.
    virtual int Qivo_sealSignForHtml(const char* sealId, const char* documentId, const char* signId,
                                     const char* cert, const char* digestAlg, int sealCertMode, const char* unused,
                                     const char* data, int len);
    virtual int Qivo_handSignForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                     const char* data, int len, const char* text, const char* expand);
    virtual int Qivo_saveSealForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                     const char* data, int len);
    virtual int Qivo_querySealForHtml(const char* digestAlg, const char* documentId, char* out, int* outLen);
    virtual int Qivo_queryseal(int sealCertMode, const char* cert, const char* data, int len, char* out,
                               int* outLen);

    // ---- State shared with the exports, the SOF object and the engines ----
    int m_lErrCode = 0;
    int m_iGFlag = 0;

    // Configuration ([ServerInfo] and the other sections of ServerInfo.ini).
    std::string m_strConfigPath;
    // SetServerInfo writes it under m_serverLock and ignores an empty address, so a host once set
    // can be replaced but not cleared that way. TakeServerSetup copies it, so a running connect
    // does not see a later change.
    std::string m_strServerIP;
    // Kept as text and turned into a number when a ServerSetup is taken. SetServerInfo writes it
    // with std::to_string after checking the range 1 to 65535, so port 9000 is stored as four
    // characters.
    std::string m_strServerPort;
    std::string m_strServerUri;
    // TakeServerSetup puts it into the setup for the socket pool and the registry, and
    // SetUpPullAgent copies it to the pull agent. Both are copies, so changing the field alone
    // does not alter what was already handed over.
    int m_iTimeOut = 10;
    // Goes with the setup to both the socket pool and the registry. The pull agent follows
    // m_bIsHttpsNewTCP instead, so the two flags have to be set separately when both kinds of
    // transport are to change.
    bool m_bIsHttps = false;
    bool m_bIsHttpsNewTCP = false;
    // On by default, so an object without a settings file already fetches the registry in its
    // constructor. This flag, and not the pointer m_pServerIPPool, says whether the registry is
    // used: the setup passes it on and FinalizeServerConnect closes its servers just while this is
    // true.
    bool m_bIsUsedNewTCP = true;
    // Independent of m_bIsUsedNewTCP: with both set, ConnectServers resets the socket pool first
    // and then fills the registry. With this one alone TakeTransports fetches both instances, but
    // the setup passes no registry, so ConnectServers stops after the pool and answers 0.
    bool m_bIsUsedSocketPool = false;
    bool m_bIsServerErrorLog = false;
    int m_iRetryTimes = 2;
    // Time, interval and count travel together in this order to the socket pool and the registry.
    // They are three ints side by side in those calls, so a swapped pair compiles unnoticed.
    int m_iKeepTime = 10;
    int m_iKeepInterval = 5;
    int m_iKeepCount = 3;
    // The maximum comes before the minimum, here and in SetParams and SetPoolParams.
    // ReplaceAllServers does not take the two, so ConnectServers has to hand them to the registry
    // through SetPoolParams.
    int m_iMaxSocks = 1;
    int m_iMinSocks = 1;
    int m_iIsLog = 0;
    std::string m_strLogPath = "/usr/local/";
    int m_iLogSize = 10;
    // 8 << 20 is 8 times 1,048,576, that is 8,388,608.
    int m_iBufferSize = 8 << 20;
    int m_iBlockSize = 0;
    int m_iOrna = 0;
    std::string m_strTenantId;
    std::string m_strUne;
    std::string m_strPwd;
    std::string m_strMac;
    std::string m_strFileSystemCharset = "default";
    int m_iIsCertBase64 = 0;
    int m_iHighConcurrency = 0;
    // One half of a condition: SetConfigFilePath connects when this and m_iConnectServer are both
    // non-zero, so 1 and 0 just read the settings again. SetServerInfo does not test either, so an
    // explicit server change connects whatever they hold.
    int m_iIsConnect = 1;
    int m_iConnectServer = 1;
    int m_iProbe = 1;
    // Further servers for the registry. ConnectServers puts the object's own host and port first
    // and appends these in their order. The socket pool does not get them and is reset to the one
    // main server.
    std::vector<ServerAddress> m_vLoadBalancing;
    std::string m_strSignCertAlias;
    std::string m_strOrganization;
    std::string m_strDigestAlg = "SHA1";
    std::string m_strP1VerifyRsaDefDigest = "SHA1";
    // An SM3 digest has 32 bytes and a SHA-1 digest 20, so code that sizes a digest buffer must go
    // by the algorithm chosen for the call and not by one of these defaults.
    std::string m_strGMDigest = "SM3";
    int m_iP1VerifyMode = 1;
    bool m_bP1VerifyParserCert = false;
    int m_iSealCertMode = 0;
    int m_iIsEnter = 1;
    std::string m_strSignPadding;
    std::string m_strSignCertInfo = "rsa1";
    std::string m_strSignCertMode = "0";
    std::string m_strEncCertAlias;
    std::string m_strEnvDigestAlg = "SHA1";
    std::string m_strEncAlg = "DES3";
    int m_iEnvelopMode = 1;
    int m_iencryptEnvelopCertId = 2;
    std::string m_strHashAlg = "SHA1";
    std::string m_strSymmAlg = "1";
    std::string m_strSymmMode = "1";
    std::string m_strSymmKeyMode = "keycontent";
    std::string m_strSymmKeyInfo;
    std::string m_strSymmPadding;
    std::string m_strSymmKey;
    std::string m_strASymmPadding = "OAEPWITHSHA256AndMGF1Padding";
    std::string m_strQueryCertAlias = "test";
    std::string m_strQueryCertAsymmAlg = "sm2";
    std::string m_strQueryCertType = "SC";
    int m_iQueryCertId = 2;
    int m_iTsaSignMode = 1;
    int m_iTsaReqType = 0;
    int m_iXmlSignMode = 0;
    int m_iSofStandardVersion = 0;
    std::string m_strSofSignAlg = "1";
    std::string m_strSofSymmAlg = "1";

    // Set by the operations, no key.
    std::string m_strTsaServerIP;
    // Kept apart from the main server: TakeServerSetup copies neither this nor m_strTsaServerIP,
    // so ConnectServers does not open anything for them.
    std::string m_strTsaServerPort;
    std::string m_strKeyAlgorithm;
    std::string m_strRequestCert;
    std::string m_strReturnType;
    std::string m_strEncCertInfo;
    std::string m_strDSCert;
    std::string m_strIssuerDNAndSN;
    std::string m_strCertId;
    // The file that the block engines write into. The object's own clean-up goes by
    // m_strTempOutputFile, so a result file that the caller is to keep must be named here and not
    // there.
    std::string m_strOutputFile;
    std::string m_strTempOutputFile;   // a result file the object made itself, removed with the result
    std::string m_strCertDigestAlg;
    std::string m_strEncryptAlg;
    std::string m_strFileName;
    std::string m_strCertAlg;
    std::string m_strCancelParam;
    std::string m_strDocumentId;
    std::string m_strSignId;
    std::string m_strExtParams;
    std::string m_strPlain;
    std::string m_strSignData;
    std::string m_strFromCol;
    std::string m_strToCol;
    std::string m_strFromRow;
    std::string m_strToRow;

    // The last result.
    std::string m_strErrorMsg;   // server error text of the last request, local code page
    SocketReply mstResponse;
    ReplyFieldTable m_ReplyFieldTable;
    std::string m_strReplyPart;

    // Block-wise transfers.
    int m_iBlockPosition = 1;
    int m_iIsBlockMode = 0;
    int m_iFirstWrite = 0;
    int m_iBlockFileWritten = 0;
    long long m_llFileSize = 0;
    // -1 stands for no socket, because 0 is a valid descriptor; code that tests for an open socket
    // has to compare with -1 and not with 0.
    int m_hPooledSocket = -1;
    int m_hRegistrySocket = -1;   // registry connection of the running chunked transfer; -1 none

    // Process-wide transports, never deleted by the object.
    QivoSocketPool* m_pSocketPool = nullptr;
    // Can be set while the registry is not in use: TakeTransports fetches it for the socket pool
    // too, and a pointer once fetched stays when the flags are switched off. Test m_bIsUsedNewTCP
    // together with it, as FinalizeServerConnect does.
    QivoServerIPPool* m_pServerIPPool = nullptr;
    // The object's own pull agent (see Qivo_SetNewTCPInfo).
    std::unique_ptr<HPTCPPullAgent> m_pPullAgent;
    // Open local cipher streams by handle.
    std::map<long long, std::shared_ptr<void>> m_mSymmStreams;

    // Settings and results; server text and port. Held only while fields are read or written, never
    // across a connect, as the fork handler takes both.
    CQivoCritical m_resultLock;
    // Taken after m_resultLock and released before it. SetConfigFilePath, SetServerInfo and
    // HoldLocksForFork keep that order; code that took this one first could deadlock with them.
    // m_serverOrder, where it is needed, comes before both.
    CQivoCritical m_serverLock;
    // Orders the object's server changes, held across their connects; a fork does not take it, and a
    // child makes it anew.
    CQivoCritical m_serverOrder;

protected:
    // Sets the last code and returns it.
    int Fail(int code)
    {
        // Takes no lock itself; SetConfigFilePath calls it with m_resultLock held. Returning the
        // code lets a caller record it and leave in one statement, as in return Fail(3001).
        m_lErrCode = code;
        return code;
    }
    // The answer of an operation that is not open in this build.
    int NotBuilt() { return Fail(12); }
    // The G-method skeleton: a configuration copy, the call's inputs and one service-client operation
    // on it, the outcome stored whatever it is. run gets the record and returns the operation's code.
    template <typename Fill, typename Run>
    int RunWithRecord(const char* traceName, Fill fill, Run run)
    {
        // A private copy: fill and run work on it with no lock taken here, and the outcome reaches
        // the object through StoreResult. fill has to take the record by reference, or its inputs
        // would be lost before run sees them.
        ConfigInfo config = CopyConfigToRequest();
        fill(config);
        const int code = run(config);
        // An error already in the record wins. If run answers 3001 and the record still has 0,
        // 3001 is stored; if the record already has 3106, that stays, while the caller still gets
        // 3001. An answer of 0 changes nothing.
        if (code != 0 && config.m_lErrCode == 0)
            config.m_lErrCode = code;   // a failed input check reaches the object too
        StoreResult(config, traceName);
        return code;
    }

    // ---- Frames shared by the G operations (CQivoClientProcAdvanced*.cpp) ----
    // generalSign with the call's certificate reference, digest algorithm and time-stamp type.
    int SignDataG(const char* trace, int code, const char* cert, const char* digestAlg, int tsaMode,
                  const char* data, int len, char* out, int* outLen);
    // generalVerifySign with the certificate-driven digest, the call's digest algorithm, verify mode and
    // certificate; param is the client's parameter text.
    int VerifyDataG(const char* trace, int code, const char* param, const char* cert, const char* digestAlg,
                    int p1Mode, const char* sign, int signLen, const char* data, int dataLen, int item,
                    char* itemBuf, int* itemLen);
    // The general pair with the key given as bytes with their length (null: the reference as text).
    int GeneralSignKeyG(const std::string* keyBytes, const char* cert, const char* data, int dataLen, char* out,
                        int* outLen, int code, int outsideMode, int certIdMode, const char* text);
    // A key given as bytes goes in a std::string, whose length counts zero bytes too; a plain
    // const char* would seem to end at the first one. With keyBytes null the text in cert is the
    // reference.
    int GeneralVerifyKeyG(const std::string* keyBytes, const char* cert, char* data, int* dataLen, int code,
                          const char* signData, int* signLen, int outsideMode, int item, char* itemBuf,
                          int* itemLen);
    int SignFromFileKeyG(const std::string* keyBytes, const char* cert, const char* inFile, int code,
                         const char* outFile, int outsideMode);
    // The PKCS#1 verifications and the envelopes with their certificate-file modes.
    int P1VerifyFrame(const GP1VerifyRow& row, const char* cert, const char* digestAlg, int p1Mode,
                      const char* certFile, const char* sign, int signLen, const char* data, int dataLen, int item,
                      char* itemBuf, int* itemLen);
    int EnvelopeFrame(const GEnvelopeRow& row, const char* cert, const char* certFile, int certMode,
                      const char* encAlg, const char* data, int len, char* out, int* outLen);
    // The certificate-file step: -1 without a file name in the file mode, the read code, else 0 with
    // *fromFile telling whether text holds the file's certificate.
    int CertificateFileStep(const char* trace, const char* missingLine, int mode, int fileMode,
                            const char* certFile, bool* fromFile, std::string& text);
    // File runs: alias and digest algorithm (and verify mode) from the call, the seal mode when sealMode
    // is not kNoSealMode.
    static const int kNoSealMode = -0x7fffffff;
    // Without a seal, pass kNoSealMode, which is -2,147,483,647, and not 0: 0 is an ordinary value
    // of the mode, and m_iSealCertMode starts with it. v1 and v2 come at the very end, after the
    // output pair.
    int FileSignFrame(const char* trace, int code, const char* cert, const char* digestAlg, int sealMode,
                      const char* inFile, const char* outFile, const char* sealId, const char* certFile, char* out,
                      int* outLen, int v1, int v2);
    int FileVerifyFrame(const char* trace, int code, const char* cert, const char* digestAlg, int p1Mode,
                        const char* fileA, const char* sign, int signLen, const char* fileB, int item, char* itemBuf,
                        int* itemLen, int v1, int v2);
    int EnvelopeFileFrame(const GEnvelopeFileRow& row, const char* cert, const char* certFile, int certMode,
                          const char* encAlg, const char* inFile, const char* outFile, char* out, int* outLen);
    // Seal-service frames: a document operation, a document check, a web-page seal request.
    int DocumentFrame(const GDocumentCall& call);
    int DocumentCheckFrame(const char* trace, int code, const char* digestAlg, const char* inFile, int item,
                           char* itemBuf, int* itemLen);
    int HtmlSealFrame(const GHtmlSealCall& call);
    int VerifySignFromFileKeyG(const std::string* keyBytes, const char* cert, const char* fileA, int code,
                               const char* signData, int signLen, const char* fileB, int outsideMode, int item,
                               char* itemBuf, int* itemLen);

private:
    // Steps shared by the request engines.
    QivoServerIPPool* EngineRegistry();
    enginesend::SocketSettings EngineSocketSettings(bool tls);
    // Two rules, because a request can go over the registry or over a connection of its own, and
    // repeating it is ruled separately for each. Both are Repeat values, so a swap compiles: the
    // registry's rule comes first.
    int EngineSendOnce(const SocketRequest& request, enginesend::Repeat registryRule,
                       enginesend::Repeat oneShotRule);
    void StoreServerMessage(const char* message);
    // First of three steps for a pooled request: take a socket, send on it with PooledSend, and
    // return it through GiveBackPooledSocket. lent is a socket the caller brings along; the one to
    // use comes back in *taken.
    int TakePooledSocket(CQivoSocket* lent, CQivoSocket** taken);
    int PooledSend(CQivoSocket& socket, const SocketRequest& request, bool keepsSocket);
    // Gets the code of the exchange, so it can treat a socket differently after a failure, and a
    // keepsSocket flag like the one PooledSend has; give both calls the same value. It belongs on
    // the failure paths too, or a taken socket is not handed back.
    void GiveBackPooledSocket(CQivoSocket* socket, int code, bool keepsSocket);
    int RunSign(const enginefill::SignArgs& args, CQivoSocket* pooled, char* out, int* outLen, bool keepEncoded);
    int ParseSignReply(ResultLocator& loc);
    int RunVerify(const enginefill::VerifyArgs& args, CQivoSocket* pooled, char* text, int* len);
    int ParseVerifyReply(int code, int* pos, int* size);
public:
    // Sends a trust-list or key request by the object's transport choice.
    int SendTrustRequest(const MessageBuffer& message);
private:
    int SendCertRequest(CQivoSocket& socket, const char* alias, const char* certAlg, const char* subject,
                        const char* keyAlg, int keyLength, int code);
    int SignWithDigestName(const char* cert, const char* digestAlg, const char* data, int len, int code, char* out,
                           int* outLen);
    int DecodeDigestText(const char* text, int len, std::vector<unsigned char>& digest);
    // Returns nothing and has no out parameter, so its effect can lie just in the object's own
    // state, as with TakeTsaFormat and TakeTsaCreation. It therefore has to run before the request
    // that is to use the arguments.
    void PrepareP1Verify(const char* cert, const char* digestAlg);
    void TakeTsaFormat(int format);
    void TakeTsaCreation(int reqType, const char* format, const char* digestAlg);
    int SignTimeStampRequest(const char* cert, const char* data, int len, int code, char* out, int* outLen);
    // The 32 in the parameter is not checked, because an array parameter is just a pointer in C++,
    // so the caller has to provide that much room. Being static, it needs no client object.
    static void Sm3Digest(const char* data, int len, unsigned char digest[32]);
    // A malloc'd, zero-terminated copy of the last result for the caller; 1 when it cannot be made.
    int CopyResultToNewBuffer(char** out, int* outLen);

    // Copies a text member out without terminator (the caller sized and zeroed its buffer).
    int CopyTextOut(const std::string& text, char* buf);
    // Copies a located reply field as GetDataEx does: 3010 gate, 3001, 3106.
    int CopyResultRange(int pos, int size, char* buf, int* len);
    // SetServerInfo calls it with m_resultLock and m_serverLock held, after the connects. It does
    // nothing while m_bIsUsedNewTCP is off, makes the agent on first use and does not discard it
    // if the flag is later cleared.
    void SetUpPullAgent();
    // Removes the result file the object made itself, if any.
    void RemoveTempOutputFile();
    // Block engines: one block's result into m_strOutputFile (framed form: header and length prefix first).
    int WriteBlockResult(int code, const std::string& header, unsigned char raw);
    int VerifySingleFile(const char* contentPath, const std::string& fileName, int code, const char* signData,
                         int signLen, const char* signPath, const char* outFolder, unsigned char raw, int fileFlag);
    int AppendFramedRecord(const std::string& outFile, const std::string& header);
    // Removes a framed result file that a failed block left short of its header's count.
    void DropUnfinishedFramedFile(const std::string& localPath);
    // Size test and block plan of an engine's input; in the chunked case the framed header, which must
    // carry the block size and count.
    int PlanFramedInput(const char* inFile, long long* size, long long* readSize, std::string* header);
    // Chunked stream engines.
    int StartSignStream(const char* inFile, EngineConnection& connection, long long* size, long long* readSize);
    int WriteStreamResult(int code, bool evenEmpty);
    // pass is an argument and the connection a reference, so a caller can run more than one pass
    // over the same connection. DecryptAttachedStream lacks the separate signature and the second
    // path but ends in the same three arguments.
    int DecryptDetachedStream(const char* cert, const char* pathA, int code, const char* signData, int signLen,
                              const char* pathB, int fileFlag, int pass, EngineConnection& connection);
    int DecryptAttachedStream(const char* cert, const char* pathA, int code, int fileFlag, int pass,
                              EngineConnection& connection);
    // Fetches an instance just while its pointer is null, so it can run at each server change.
    // Call it after the flags are final: a flag set later gets no transport until the next call.
    void TakeTransports();
    // Locks nothing itself and needs m_resultLock and m_serverLock held by the caller, since the
    // address, port and options it reads must belong together. The result holds copies, apart from
    // the two transport pointers, which refer to the process-wide instances.
    ServerSetup TakeServerSetup();
    // Uses setup.socketPool without a test, so callers check it first, as SetConfigFilePath and
    // ConnectServers do.
    void ResetSocketPool(const ServerSetup& setup);
    // Answers 0 when the setup has no registry; otherwise the code is that of ReplaceAllServers.
    // It reads the setup alone and no field of the object, which is what lets it run without the
    // field locks.
    int ConnectServers(const ServerSetup& setup);
    // Reads the [LoadBalancing] list; entries with a bad dotted host are skipped.
    void ReadLoadBalancing(const char* file);
};
