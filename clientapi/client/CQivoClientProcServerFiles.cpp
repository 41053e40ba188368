// Local DES-EDE3-CBC operations on the signing server's files: encryption of a file, decryption of a
// plain cipher-text file and of a framed group file of encrypted DSign XML blocks. The key is the key
// text's first 24 bytes and the IV eight zero bytes, as the server's files use them. Files are read in
// bounded pieces whatever the block size, so any file size streams.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/FramedFile.h"
#include "clientapi/client/LocalFile.h"
#include "clientapi/transport/service/ReplyFileName.h"
#include "clientapi/transport/service/ResultFile.h"

namespace {

// The cipher works in blocks of 8 bytes, which is why each call below passes an IV length of 8.
constexpr const char* kServerFileCipher = "DES-EDE3-CBC";
// 4 MiB, or 4194304 bytes. It caps the buffer and keeps each read small enough for the int length
// that the cipher calls take.
constexpr size_t kPiece = 4u << 20;
const unsigned char kZeroIv[8] = {};

// The cipher and XML calls hand out buffers that are released with free, so the default deleter of
// unique_ptr would not match them.
struct MallocFree {
    void operator()(unsigned char* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, MallocFree>;

// Turns the planned read size into a buffer size that is never zero. A plan of 1000000 is used as
// it is; 10000000, 0 or a negative number gives 4194304.
size_t PieceSize(long long readSize)
{
    return readSize > 0 && static_cast<unsigned long long>(readSize) < kPiece ? static_cast<size_t>(readSize) : kPiece;
}

// Size test, block plan (kept in the object), the input opened and a buffer of one bounded piece.
int OpenServerFile(CQivoClientProc& proc, const char* inFile, long long* size, FilePtr& input,
                   std::vector<unsigned char>& buffer)
{
    if (proc.GetFileSize(inFile, size) != 0)
        return 3007;
    long long readSize = 0;
    // The result is not tested: readSize starts at 0, and PieceSize replaces an unusable plan with
    // the full piece.
    proc.PlanFileBlocks(inFile, &readSize);
    // Clears any code the size test or the block plan left in the object, so only later steps can
    // set one.
    proc.m_lErrCode = 0;
    // This mode needs an existing file that may also be written; it neither creates nor truncates
    // it.
    input.reset(std::fopen(inFile, "r+b"));
    if (!input)
        return 3005;
    try {
        buffer.resize(PieceSize(readSize));
    } catch (const std::bad_alloc&) {
        return 3002;
    }
    return 0;
}

}  // namespace

// Streams the input through init, update and final, appending each piece to outFile, and counts
// bytes on both sides so that a short read or a wrong output length is reported at the end.
int CQivoClientProc::SymmEncryptFromServerFile(const char* key, const char* inFile, const char* /*ignored1*/,
                                               const char* /*ignored2*/, const char* outFile)
{
    m_lErrCode = 0;
    if (!inFile || !*inFile)
        return Fail(3006);
    if (!outFile || !*outFile)
        return Fail(3011);
    long long size = 0;
    FilePtr input;
    std::vector<unsigned char> buffer;
    if (const int rc = OpenServerFile(*this, inFile, &size, input, buffer))
        return Fail(rc);
    long long handle = 0;
    // A null key becomes an empty text, so data() can be called; judging its length is left to
    // SymmEncryptInit.
    const std::string keyText = key ? key : "";
    if (SymmEncryptInit(&handle, kServerFileCipher, reinterpret_cast<const unsigned char*>(keyText.data()),
                        static_cast<int>(keyText.size()), kZeroIv, 8, size) != 0)
        return Fail(3001);
    // Marks the next write as the first one for this output. It follows a successful init, so a
    // rejected key does not reach the output file.
    m_iFirstWrite = 1;
    long long remaining = size;
    long long written = 0;
    long long expected = 0;
    int loopCode = 0;
    while (remaining > 0) {
        const size_t got = LocalFile::ReadFull(input.get(), buffer.data(), buffer.size());
        if (got == 0)
            break;
        unsigned char* piece = nullptr;
        int pieceLen = 0;
        loopCode = SymmEncryptUpdate(handle, buffer.data(), static_cast<int>(got), &piece, &pieceLen, &expected);
        // Ownership is taken before the code is tested, so the piece is released on the break
        // paths too.
        MallocBytes owned(piece);
        if (loopCode != 0)
            break;
        // An update may yield no bytes yet, and then nothing is written. A write error replaces
        // loopCode and ends the loop.
        if (pieceLen > 0 && (loopCode = WriteDataToFile(reinterpret_cast<const char*>(piece), pieceLen, outFile)) != 0)
            break;
        written += pieceLen;
        remaining -= static_cast<long long>(got);
    }
    unsigned char* last = nullptr;
    int lastLen = 0;
    // Called even after a failed loop, because it is the last call made on the handle. The loop's
    // code is then reported in preference to this one.
    int rc = SymmEncryptFinal(handle, &last, &lastLen);
    MallocBytes ownedLast(last);
    if (loopCode != 0)
        return Fail(loopCode);
    if (rc == 0) {
        rc = WriteDataToFile(reinterpret_cast<const char*>(last), lastLen, outFile);
        written += lastLen;
    }
    // If a 100-byte file yields only 60 bytes, remaining is 40 and the result is 3012. The same
    // code reports output that differs from the length the updates announced.
    if (rc == 0 && (remaining != 0 || written != expected))
        rc = 3012;
    return Fail(rc);
}

// Mirrors the encryption, but has no announced length to compare with; completeness is judged by
// the input bytes alone.
int CQivoClientProc::SymmDecryptFromServerFile(const char* key, const char* inFile, const char* /*ignored1*/,
                                               const char* /*ignored2*/, const char* outFile)
{
    m_lErrCode = 0;
    if (!inFile || !*inFile || !outFile || !*outFile)
        return Fail(3011);
    long long size = 0;
    FilePtr input;
    std::vector<unsigned char> buffer;
    if (const int rc = OpenServerFile(*this, inFile, &size, input, buffer))
        return Fail(rc);
    long long handle = 0;
    const std::string keyText = key ? key : "";
    // The empty key is refused here, before init is tried.
    if (keyText.empty() ||
        SymmDecryptInit(&handle, kServerFileCipher, reinterpret_cast<const unsigned char*>(keyText.data()),
                        static_cast<int>(keyText.size()), kZeroIv, 8, size) != 0)
        return Fail(3001);
    m_iFirstWrite = 1;
    long long remaining = size;
    int loopCode = 0;
    while (remaining > 0) {
        const size_t got = LocalFile::ReadFull(input.get(), buffer.data(), buffer.size());
        if (got == 0)
            break;
        unsigned char* piece = nullptr;
        int pieceLen = 0;
        loopCode = SymmDecryptUpdate(handle, buffer.data(), static_cast<int>(got), &piece, &pieceLen);
        MallocBytes owned(piece);
        if (loopCode != 0)
            break;
        if (pieceLen > 0 && (loopCode = WriteDataToFile(reinterpret_cast<const char*>(piece), pieceLen, outFile)) != 0)
            break;
        remaining -= static_cast<long long>(got);
    }
    unsigned char* last = nullptr;
    int lastLen = 0;
    // Finishes the handle before any return below. Errors are then reported in order: the loop,
    // the final step, and last an input that ended early.
    const int finalCode = SymmDecryptFinal(handle, &last, &lastLen);
    MallocBytes ownedLast(last);
    if (loopCode != 0)
        return Fail(loopCode);
    if (finalCode != 0)
        return Fail(finalCode);
    if (remaining != 0)
        return Fail(3012);
    // The whole plain text may end inside the padding block: the output is then still to be made.
    return Fail(WriteDataToFile(reinterpret_cast<const char*>(last ? last : kZeroIv), lastLen, outFile));
}

// Each block names its file; names join the folder as base names, and each file is truncated at its
// first write and appended to afterwards.
int CQivoClientProc::SymmDecryptGroupFromServerFile(const char* key, const char* inFile, const char* /*ignored1*/,
                                                    const char* /*ignored2*/, const char* outFolder)
{
    m_lErrCode = 0;
    if (!key || !*key)
        return Fail(3001);
    if (!inFile || !*inFile)
        return Fail(3007);
    if (!outFolder || !*outFolder)
        return Fail(3011);
    FilePtr input(std::fopen(inFile, "r+b"));
    if (!input)
        return Fail(3005);
    char header[16];
    long long count = 0;
    // The 16-byte header must start with an asterisk and hold a nonzero block count in its last 8
    // bytes. The bytes between are not examined.
    if (LocalFile::ReadFull(input.get(), reinterpret_cast<unsigned char*>(header), 16) != 16 || header[0] != '*' ||
        !FramedFile::ParseDigits(header + 8, 8, &count) || count == 0)
        return Fail(3012);
    const std::string keyText = key;
    std::set<std::string> started;
    m_iFirstWrite = 1;
    for (long long block = 0; block < count; ++block) {
        std::vector<unsigned char> record;
        const int read = FramedFile::ReadRecord(input.get(), record);
        // A failure at any block ends the run, and files written for earlier blocks stay in place.
        if (read != 0)
            return Fail(read);
        std::vector<unsigned char> cipherText;
        if (!LocalFile::DecodeBase64(std::string(record.begin(), record.end()), cipherText) || cipherText.empty())
            return Fail(3108);
        unsigned char* plain = nullptr;
        int plainLen = 0;
        // Each block is decrypted whole and on its own, starting again from the same key and IV,
        // so blocks do not depend on one another.
        if (SymmDecryptBuffer(reinterpret_cast<const unsigned char*>(keyText.data()), static_cast<int>(keyText.size()),
                              kZeroIv, 8, kServerFileCipher, cipherText.data(), static_cast<int>(cipherText.size()), 0,
                              &plain, &plainLen) != 0)
            return Fail(3001);
        MallocBytes ownedPlain(plain);
        std::string name;
        unsigned char* content = nullptr;
        int contentLen = 0;
        // The plain text comes with a length, so it is copied into a string to gain the
        // terminating zero that c_str provides.
        const int parsed = UnwrapDSignXml(std::string(reinterpret_cast<const char*>(plain), plainLen).c_str(), name,
                                          &content, &contentLen);
        MallocBytes ownedContent(content);
        if (parsed != 0)
            return Fail(3001);
        if (CreateDirectories(outFolder) != 0)
            return m_lErrCode;
        std::string path;
        if (!ReplyFileName::Join(outFolder, name, path))
            return Fail(3001);
        // The set remembers joined paths for this run. Blocks resolving to a, b and a again give
        // 1, 1 and 0, so the third is appended to the first file.
        int firstWrite = started.insert(path).second ? 1 : 0;
        const int rc = ResultFile::Write(path, content ? content : plain, static_cast<size_t>(contentLen), &firstWrite);
        if (rc != 0)
            return Fail(rc);
        m_iFirstWrite = 0;
    }
    return Fail(0);
}
