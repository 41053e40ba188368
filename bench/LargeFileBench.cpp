// Peak memory of the client object's file paths on a sparse 4 GiB file: the block engine
// (SignFileRequest, 9 MiB blocks in DSign XML, framed result), the chunked stream engine (EncryptSignEnvelopStream)
// and the local DES3 file encryption (SymmEncryptFromServerFile, with block size 0). The request
// engines answer locally (the Base64 SHA-256 of each request), so what is measured is the file handling.
// The block and stream engines then run again over the fake signing server on loopback, which keeps
// each request body as its length and SHA-256 and answers with that digest (the server's memory
// counts in the same process). Each output is checked; the program prints the peak resident growth
// of each path.
//   large_file_bench [folder [MiB]]   (default: $TMPDIR or /tmp and 4 GiB; needs about 8.1 GiB free: cipher
//                                     text and check)
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "testing/servers/FakeSignServer.h"
#include "testing/servers/FileReplies.h"
#include "testing/servers/SvcReplyTable.h"

namespace {

long long kSize = 4LL << 30;   // a second argument gives another size in MiB

class LocalEngines : public CQivoClientProc {
public:
    long long requests = 0;
    int SignRequest(const char*, const char* data, int len, int, char* out, int* outLen, int, unsigned char, int,
                    const char*, const char*) override
    {
        return Answer(data, len, out, outLen);
    }
    int SignRequestPooled(const char*, const char* data, int len, int, char* out, int* outLen, int, unsigned char,
                          CQivoSocket*, const char*, int) override
    {
        return Answer(data, len, out, outLen);
    }

private:
    int Answer(const char* data, int len, char* out, int* outLen)
    {
        ++requests;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(len), digest);
        unsigned char text[64] = {};
        const int textLen = EVP_EncodeBlock(text, digest, sizeof(digest));
        mstResponse.strMemoryBuffer.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(textLen));
        mstResponse.strMemoryBufferLength = textLen;
        mstResponse.iDataPos = 0;
        mstResponse.iDataLen = textLen;
        m_lErrCode = 0;
        return outLen ? GetDataEx(out, outLen) : 0;
    }
};

long long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, std::char_traits<char>::length(key), key) == 0)
            return std::atoll(line.c_str() + std::char_traits<char>::length(key));
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

long long FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

bool Report(const char* name, int code, bool outputOk, double seconds, long long before)
{
    const long long growth = StatusKiB("VmHWM:") - before;
    std::printf("%-34s code %-6d output %-4s %7.1f s  peak resident growth %6.1f MiB\n", name, code,
                outputOk ? "ok" : "BAD", seconds, growth / 1024.0);
    return code == 0 && outputOk;
}

// Reads the records of a framed result file, or the plain concatenated results, one by one.
bool ResultsAreDigests(const std::string& path, size_t head, size_t recordHead,
                       const std::vector<fakeserver::RecordedRequest>& requests)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(head));
    for (const fakeserver::RecordedRequest& request : requests) {
        std::string record(recordHead + 44, '\0');
        if (!in.read(&record[0], static_cast<std::streamsize>(record.size())))
            return false;
        if (record.substr(recordHead) != fakeserver::svcreplies::Base64(fakeserver::filereplies::BodySha256(request)))
            return false;
    }
    return in.peek() == std::char_traits<char>::eof();
}

// A client object pointed at a fake signing server that answers each block with its digest.
struct OverServer {
    fakeserver::FakeSignServer server{[] {
        fakeserver::FakeSignServer::Options options;
        options.keepBodyLimit = 1 << 20;
        return options;
    }()};
    CQivoClientProc proc;

    bool Start()
    {
        if (!server.Start())
            return false;
        server.SetResponder(fakeserver::filereplies::BlockReplies(fakeserver::filereplies::Options()));
        proc.m_strServerIP = server.Address();
        proc.m_strServerPort = server.PortText();
        proc.m_strServerUri = "/signserver";
        proc.m_iTimeOut = 60;
        proc.m_bIsUsedNewTCP = false;
        proc.m_bIsUsedSocketPool = false;
        proc.m_iGFlag = 1;
        proc.SetBlockSize(9);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    if (argc > 2)
        kSize = std::atoll(argv[2]) << 20;
    const std::string input = folder + "/large-file-bench.in";
    const std::string output = folder + "/large-file-bench.out";
    std::ofstream(input, std::ios::binary).close();
    if (truncate(input.c_str(), kSize) != 0) {
        std::perror("truncate");
        return 1;
    }
    bool ok = true;
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    {
        LocalEngines proc;
        proc.SetBlockSize(9);
        ResetPeak();
        const long long before = StatusKiB("VmRSS:");
        const auto start = Clock::now();
        const int code = proc.SignFileRequest("cert", input.c_str(), 1, nullptr, nullptr, output.c_str(), 0);
        const long long blocks = (kSize + (9 << 20) - 1) / (9 << 20);
        ok &= Report("SignFileRequest (9 MiB)", code,
                     proc.requests == blocks && FileSize(output) == 16 + blocks * (8 + 44), seconds(start), before);
    }
    {
        LocalEngines proc;
        proc.SetBlockSize(9);
        proc.m_bIsUsedSocketPool = true;
        ResetPeak();
        const long long before = StatusKiB("VmRSS:");
        const auto start = Clock::now();
        const int code = proc.EncryptSignEnvelopStream("cert", nullptr, input.c_str(), 80, nullptr, nullptr,
                                                       output.c_str());
        const long long blocks = (kSize + (9 << 20) - 1) / (9 << 20);
        ok &= Report("EncryptSignEnvelopStream", code, proc.requests == blocks && FileSize(output) == blocks * 44,
                     seconds(start), before);
    }
    {
        CQivoClientProc proc;
        proc.SetBlockSize(0);
        ResetPeak();
        const long long before = StatusKiB("VmRSS:");
        const auto start = Clock::now();
        const char key[] = "0123456789abcdefghijklmn";
        const int code = proc.SymmEncryptFromServerFile(key, input.c_str(), nullptr, nullptr, output.c_str());
        const double encrypt = seconds(start);
        // The check decrypts the cipher text again and compares it with the sparse input.
        const std::string check = folder + "/large-file-bench.check";
        const int back = proc.SymmDecryptFromServerFile(key, output.c_str(), nullptr, nullptr, check.c_str());
        const bool same = back == 0 && FileSize(output) == kSize + 8 &&
                          std::system(("cmp -s " + input + " " + check).c_str()) == 0;
        ok &= Report("SymmEncryptFromServerFile", code, same, encrypt, before);
        std::remove(check.c_str());
    }
    const long long blocks = (kSize + (9 << 20) - 1) / (9 << 20);
    auto overServer = [&](const char* name, size_t head, size_t recordHead, int connections,
                          const std::function<int(CQivoClientProc&)>& run) {
        OverServer over;
        if (!over.Start())
            return false;
        ResetPeak();
        const long long before = StatusKiB("VmRSS:");
        const auto start = Clock::now();
        const int code = run(over.proc);
        const auto requests = over.server.Requests();
        const bool outputOk = static_cast<long long>(requests.size()) == blocks &&
                              ResultsAreDigests(output, head, recordHead, requests) &&
                              (connections == 0 || over.server.AcceptedConnections() == connections);
        return Report(name, code, outputOk, seconds(start), before);
    };
    ok &= overServer("SignFileRequest, server", 16, 8, 0, [&](CQivoClientProc& proc) {
        return proc.SignFileRequest("cert", input.c_str(), 1, nullptr, nullptr, output.c_str(), 0);
    });
    ok &= overServer("EncryptSignEnvelopStream, server", 0, 0, 1, [&](CQivoClientProc& proc) {
        return proc.EncryptSignEnvelopStream("cert", nullptr, input.c_str(), 80, nullptr, nullptr, output.c_str());
    });
    std::remove(input.c_str());
    std::remove(output.c_str());
    return ok ? 0 : 1;
}
