// Small file and text steps the client object's file services share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <memory>

class DerHeader;
class QivoFileText;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class LocalFile
{
public:
    // Size test of a path in the caller's form: 3001 no path, 3003 missing, 3005 not opened, 3007 empty.
    static int Check(const QivoFileText& text, const char* path, long long* size);
    // Creates every missing folder of a local path (a root or drive excepted): 0 or 3004.
    static int CreateFolders(const std::string& path);
    // True (chunked) when a block size is set and the file is larger; readSize is the block or the file.
    static bool PlanBlocks(long long size, int blockSize, long long* readSize);
    // Base64 of the client library's codec (flags of Base64.h, wrapped lines trimmed); false on failure.
    static bool EncodeBase64(const unsigned char* data, size_t len, int flags, std::string& out);
    static bool DecodeBase64(const std::string& text, std::vector<unsigned char>& out);
    // The DER header at a file position: the codes of DerHeader::Read.
    static int ReadDerHeaderAt(FILE* file, long long pos, long long fileSize, DerHeader* header);
    // A new empty file "pexarecvdata..." in the temporary folder, created exclusively with mode 0600.
    static bool CreateTempFile(std::string& name);
    // Reads up to len bytes, repeating short reads until the end of the file.
    static size_t ReadFull(FILE* file, unsigned char* buffer, size_t len);
};
