// File services of the client object: whole and partial reads, the size test, writes through the
// first-write flag, folder creation, the block plan, the DSign XML block wrapper and the certificates
// of a signed-data file; the file results GetFileNameEx and GetFileEx.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/DSignFileXml.h"
#include "clientapi/client/DerHeader.h"
#include "clientapi/client/LocalFile.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/transport/service/ReplyFileName.h"
#include "clientapi/transport/service/ResultFile.h"

// A null buf asks for the length alone; otherwise *len is the capacity on entry and the name
// length on return. No terminating zero is added, and a reply without a usable pair 14 gives
// length 0 and success.
int CQivoClientProc::GetFileNameEx(char* buf, int* len)
{
    // An error left by an earlier call blocks the result, so the caller gets 3010 instead of a
    // name from a failed request.
    if (m_lErrCode != 0)
        return Fail(3010);
    m_lErrCode = 0;
    if (!len)
        return Fail(3001);
    std::string name;
    const int pos = m_ReplyFieldTable.PairOffset(14);
    const int size = m_ReplyFieldTable.PairLength(14);
    if (size > 0 && mstResponse.RangeFits(pos, size))
        ConvertPathToLocal(mstResponse.strMemoryBuffer.substr(static_cast<size_t>(pos), static_cast<size_t>(size)).c_str(),
                           name);
    const int nameLen = static_cast<int>(name.size());
    // With a 12-byte name and *len 8, nothing is copied, *len becomes 12 and the call ends with
    // 3106.
    if (buf && *len < nameLen) {
        *len = nameLen;
        return Fail(3106);
    }
    if (buf && nameLen > 0)
        std::memcpy(buf, name.data(), name.size());
    *len = nameLen;
    return 0;
}

// The reply's file name joins the folder as a base name only.
int CQivoClientProc::GetFileEx(const char* folder)
{
    if (m_lErrCode != 0)
        return Fail(3010);
    m_lErrCode = 0;
    // In block mode with m_iBlockFileWritten set, the file counts as written already, so the
    // result is not written a second time.
    if (m_iIsBlockMode == 1 && m_iBlockFileWritten == 1)
        return 0;
    if (!folder || !*folder)
        return 0;
    std::string localFolder;
    ConvertPathToLocal(folder, localFolder);
    std::error_code ec;
    // CreateDirectories records its failure in m_lErrCode, which is why that field is returned
    // here. The error_code overload keeps is_directory from throwing.
    if (!std::filesystem::is_directory(localFolder, ec) && CreateDirectories(localFolder.c_str()) != 0)
        return m_lErrCode;
    std::string name;
    const int pos = m_ReplyFieldTable.PairOffset(14);
    const int size = m_ReplyFieldTable.PairLength(14);
    if (size > 0 && mstResponse.RangeFits(pos, size))
        ConvertPathToLocal(mstResponse.strMemoryBuffer.substr(static_cast<size_t>(pos), static_cast<size_t>(size)).c_str(),
                           name);
    std::string path;
    if (!ReplyFileName::Join(localFolder, name, path))
        return Fail(3001);
    const std::string result = mstResponse.Result();
    return Fail(ResultFile::Write(path, result.data(), result.size(), &m_iFirstWrite));
}

// The return value is 0 or 3007; the closer reason is left in m_lErrCode, for example 3005 when
// the file does not open or 3002 when memory runs out.
int CQivoClientProc::ReadWholeFile(const char* path, std::unique_ptr<unsigned char[]>& buffer, long long* size)
{
    std::vector<unsigned char> bytes;
    long long fileSize = 0;
    const int rc = LocalFile::Check(QivoFileText(m_strFileSystemCharset), path, &fileSize);
    m_lErrCode = rc;
    // Code 3007 from the check does not end the call: the file is still opened, and with a size of
    // 0 the buffer becomes a single zero byte.
    if (rc != 0 && rc != 3007)
        return 3007;
    std::string local;
    ConvertPathToLocal(path, local);
    FILE* file = std::fopen(local.c_str(), "r+b");
    if (!file) {
        Fail(3005);
        return 3007;
    }
    // One byte more than the file, kept zero, so that text files read as zero-terminated texts.
    buffer.reset(new (std::nothrow) unsigned char[static_cast<size_t>(fileSize) + 1]());
    if (!buffer) {
        std::fclose(file);
        Fail(3002);
        return 3007;
    }
    const size_t got = fileSize > 0 ? std::fread(buffer.get(), 1, static_cast<size_t>(fileSize), file) : 0;
    std::fclose(file);
    m_lErrCode = 0;
    if (size)
        *size = static_cast<long long>(got);
    return got > 0 ? 0 : 3007;
}

// On entry *size is the room in buffer, on return the full file size, so a caller can see that the
// file was cut. With *size 10 and a 25-byte file, 10 bytes are read and *size becomes 25.
int CQivoClientProc::ReadFileIntoBuffer(const char* path, unsigned char* buffer, long long* size)
{
    long long fileSize = 0;
    const int rc = LocalFile::Check(QivoFileText(m_strFileSystemCharset), path, &fileSize);
    m_lErrCode = rc == 3007 ? 0 : rc;
    if (rc != 0 || !buffer || !size)
        return 3007;
    std::string local;
    ConvertPathToLocal(path, local);
    FILE* file = std::fopen(local.c_str(), "r+b");
    if (!file) {
        Fail(3005);
        return 3007;
    }
    const long long want = *size > 0 ? *size : 0;
    // Clearing the whole room first leaves zeros behind a file that is shorter than the buffer.
    std::memset(buffer, 0, static_cast<size_t>(want));
    if (want > 0)
        (void)std::fread(buffer, 1, static_cast<size_t>(want), file);
    std::fclose(file);
    *size = fileSize;
    return 0;
}

// A failed check is returned as 3007 whatever its code; codes other than 3007 stay readable in
// m_lErrCode.
int CQivoClientProc::GetFileSize(const char* path, long long* size)
{
    long long fileSize = 0;
    const int rc = LocalFile::Check(QivoFileText(m_strFileSystemCharset), path, &fileSize);
    m_lErrCode = rc == 3007 ? 0 : rc;
    if (size)
        *size = fileSize;
    return rc == 0 ? 0 : 3007;
}

// Unlike GetFileSize, this leaves m_lErrCode alone and reads the path with the "default" charset
// instead of the configured one.
int CQivoClientProc::CheckFileSize(const char* path, long long* size)
{
    long long fileSize = 0;
    const int rc = LocalFile::Check(QivoFileText("default"), path, &fileSize);
    if (size)
        *size = fileSize;
    return rc == 0 ? 0 : 3007;
}

int CQivoClientProc::WriteDataToFile(const char* data, long long len, const char* path)
{
    m_lErrCode = 0;
    if (!path || !*path || !data || len < 0)
        return Fail(3001);
    std::string local;
    ConvertPathToLocal(path, local);
    // The flag goes by address and is shared with GetFileEx and WriteBase64DecodedToFile, so its
    // state carries over between the object's writes.
    return Fail(ResultFile::Write(local, data, static_cast<size_t>(len), &m_iFirstWrite));
}

int CQivoClientProc::WriteBase64DecodedToFile(int code, const char* data, int len, const char* path,
                                              unsigned char decode)
{
    m_lErrCode = 0;
    if (!data)
        return Fail(3108);
    if (!path || !*path)
        return Fail(3001);
    return Fail(ResultFile::WriteResult(code, reinterpret_cast<const BYTE*>(data), len, path, decode,
                                        &m_iFirstWrite));
}

// Every missing folder of the path is created, the first one included; a root or drive is left alone.
int CQivoClientProc::CreateDirectories(const char* path)
{
    m_lErrCode = 0;
    if (!path || !*path)
        return Fail(3001);
    return Fail(LocalFile::CreateFolders(path));
}

// The return value is the block mode, not an error code, so a caller must look at m_lErrCode to
// see a failure; readSize is then left as it was.
int CQivoClientProc::PlanFileBlocks(const char* path, long long* readSize)
{
    long long size = 0;
    const int rc = GetFileSize(path, &size);
    m_lErrCode = rc;
    if (rc != 0)
        return m_iIsBlockMode;
    long long planned = 0;
    m_iIsBlockMode = LocalFile::PlanBlocks(size, m_iBlockSize, &planned) ? 1 : 0;
    // A file that goes whole must fit the int lengths of the requests.
    if (planned > INT_MAX) {
        // m_iIsBlockMode is already updated at this point. A plan of 3000000000 bytes ends here,
        // since INT_MAX is 2147483647.
        Fail(3012);
        return m_iIsBlockMode;
    }
    if (readSize)
        *readSize = planned;
    return m_iIsBlockMode;
}

int CQivoClientProc::CheckFileBlocks(const char* path, long long* readSize)
{
    return PlanFileBlocks(path, readSize);
}

int CQivoClientProc::WrapFileAsDSignXml(int code, const char* fileName, const char* block, int len, std::string& out)
{
    m_lErrCode = 0;
    // This combination takes the block without XML and appends it to out, so repeated calls
    // collect their blocks; the path below replaces out instead.
    if (m_iEnvelopMode == 2 && code == 3) {
        if (block && len > 0)
            out.append(block, static_cast<size_t>(len));
        return 0;
    }
    if (!block || len < 0)
        return Fail(3001);
    std::string name;
    ConvertPathToFileSystemCharset(fileName ? fileName : "", name);
    std::string nameText;
    std::string blockText;
    if (!LocalFile::EncodeBase64(reinterpret_cast<const unsigned char*>(name.data()), name.size(), 0, nameText) ||
        !LocalFile::EncodeBase64(reinterpret_cast<const unsigned char*>(block), static_cast<size_t>(len), 0,
                                 blockText))
        return Fail(3107);
    out = DSignFileXml::Build(nameText, blockText);
    return 0;
}

// The caller owns *content and releases it with free, also after a 3108 from the content decoding,
// because the pointer is handed over before that step.
int CQivoClientProc::UnwrapDSignXml(const char* xml, std::string& name, unsigned char** content, int* contentLen)
{
    m_lErrCode = 0;
    std::string nameText;
    std::string contentText;
    if (!xml || !content || !contentLen || !DSignFileXml::Split(xml, nameText, contentText))
        return Fail(3001);
    std::vector<unsigned char> decodedName;
    if (!LocalFile::DecodeBase64(nameText, decodedName))
        return Fail(3108);
    name.assign(reinterpret_cast<const char*>(decodedName.data()),
                strnlen(reinterpret_cast<const char*>(decodedName.data()), decodedName.size()));
    // Base64 text is longer than the bytes it stands for, so its length is room enough, and the
    // extra byte stays zero. "QUJD" gets 5 bytes for 3 decoded ones.
    unsigned char* area = static_cast<unsigned char*>(std::calloc(contentText.size() + 1, 1));
    if (!area)
        return Fail(3002);
    *content = area;
    int cap = static_cast<int>(contentText.size());
    if (!Base64DecodeBuffer(contentText.data(), cap, area, &cap))
        return Fail(3108);
    *contentLen = cap;
    return 0;
}

// Walks SEQUENCE, OID, [0], SEQUENCE, INTEGER, SET, SEQUENCE to the certificates field [0] of a
// signed-data file; headers are read where they lie and the content is skipped, so large files cost
// no memory.
int CQivoClientProc::ExtractSignedDataCertificates(const char* pathA, const char* pathB, unsigned char** out,
                                                   int* outLen)
{
    // These argument errors are returned without being recorded in m_lErrCode; the later failures
    // go through Fail.
    if (!pathA || !*pathA || !pathB || !*pathB || !out || !outLen)
        return 3001;
    std::string local;
    ConvertPathToLocal(pathA, local);
    long long fileSize = 0;
    if (LocalFile::Check(QivoFileText("default"), local.c_str(), &fileSize) != 0)
        return Fail(3812);
    FILE* file = std::fopen(local.c_str(), "rb");
    if (!file)
        return Fail(3812);
    // With enter set, the walk moves past the header into the content; otherwise it jumps over
    // header and content together.
    struct Step {
        unsigned char tag;
        bool enter;
    };
    static const Step kSteps[] = {{0x30, true},  {0x06, false}, {0xA0, true}, {0x30, true},
                                  {0x02, false}, {0x31, false}, {0x30, false}};
    long long pos = 0;
    DerHeader header;
    int rc = 0;
    // An outer SEQUENCE with a 4-byte header moves pos from 0 to 4; an OID with 2 header and 9
    // content bytes then moves it to 15.
    for (const Step& step : kSteps) {
        rc = LocalFile::ReadDerHeaderAt(file, pos, fileSize, &header);
        if (rc == 0 && header.iTag != step.tag)
            rc = 3001;
        if (rc != 0)
            break;
        pos += header.iHeaderLen + (step.enter ? 0 : header.llContentLen);
    }
    if (rc == 0)
        rc = LocalFile::ReadDerHeaderAt(file, pos, fileSize, &header);
    if (rc == 0 && header.iTag != 0xA0)
        rc = 3001;
    const long long start = pos + header.iHeaderLen;
    // At start 200 in a 1000-byte file, a stated length of 900 exceeds the 800 bytes left and is
    // refused before memory is taken for it. Staying below INT_MAX lets the length fit *outLen.
    if (rc == 0 && (header.llContentLen > fileSize - start || header.llContentLen >= INT_MAX))
        rc = 3001;
    unsigned char* area = nullptr;
    if (rc == 0) {
        area = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(header.llContentLen) + 1, 1));
        if (!area)
            rc = 3002;
    }
    if (rc == 0 && (fseeko(file, start, SEEK_SET) != 0 ||
                    std::fread(area, 1, static_cast<size_t>(header.llContentLen), file) !=
                        static_cast<size_t>(header.llContentLen)))
        rc = 3001;
    std::fclose(file);
    if (rc == 3908)
        rc = 3001;   // the file ends before the certificates field: no signed data
    // Freeing a null pointer does nothing, so this exit serves failures before and after the
    // allocation.
    if (rc != 0) {
        std::free(area);
        return Fail(rc);
    }
    *out = area;
    *outLen = static_cast<int>(header.llContentLen);
    // The caller gets the content of the [0] field without its header, followed by a zero byte,
    // and releases it with free.
    return Fail(0);
}
