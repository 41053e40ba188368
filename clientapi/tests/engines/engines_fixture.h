// Shared pieces of the request-engine tests: a client object pointed at a fake signing server, the
// openssl command line as the oracle, and readers of the recorded requests.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/tests/client/client_fixture.h"
#include "testing/servers/FakeSignServer.h"
#include "testing/servers/SvcReplyTable.h"

namespace engine_test {

// Output of a shell command (the openssl command line).
inline std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The digest of a file by "openssl dgst -<name>".
inline std::string OpensslDigest(const std::string& name, const std::string& path)
{
    const std::string line = Shell("openssl dgst -" + name + " -r '" + path + "'");
    return FromHex(line.substr(0, line.find(' ')));
}

// The Base64 body of a PEM file (the lines between its armour).
inline std::string PemBody(const std::string& pem)
{
    std::string body;
    size_t at = pem.find('\n');
    while (at != std::string::npos) {
        const size_t next = pem.find('\n', at + 1);
        const std::string line = pem.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (line.rfind("-----", 0) == 0)
            break;
        body += line;
        at = next;
    }
    return body;
}

// A client object sending one-shot requests to the server (https when it speaks TLS), no retries.
inline void PointAt(CQivoClientProc& proc, const fakeserver::FakeSignServer& server, int timeOut = 5)
{
    proc.m_strServerIP = server.Address();
    proc.m_strServerPort = server.PortText();
    proc.m_strServerUri = "/signserver";
    proc.m_iTimeOut = timeOut;
    proc.m_bIsUsedNewTCP = false;
    proc.m_bIsUsedSocketPool = false;
    proc.m_iRetryTimes = 0;
    proc.m_strFileSystemCharset = "default";
    proc.m_bIsHttps = server.IsTls();
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer(false); }

    void StartServer(bool tls)
    {
        fakeserver::FakeSignServer::Options options;
        options.tls = tls;
        server_ = std::make_unique<fakeserver::FakeSignServer>(options);
        ASSERT_TRUE(server_->Start());
        proc_ = std::make_unique<CQivoClientProc>();
        Point(*proc_);
    }

    void Point(CQivoClientProc& proc) { PointAt(proc, *server_); }

    fakeserver::RecordedRequest Last() const
    {
        const auto all = server_->Requests();
        return all.empty() ? fakeserver::RecordedRequest() : all.back();
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = root_.Path() + "/" + name;
        client_test::WriteBytes(path, bytes);
        return path;
    }

    client_test::TempRoot root_;
    std::unique_ptr<fakeserver::FakeSignServer> server_;
    std::unique_ptr<CQivoClientProc> proc_;
};

}  // namespace engine_test
