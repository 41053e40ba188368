// A client object on the fake signing server with its crypto responder, and the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/tests/client/client_fixture.h"
#include "clientapi/transport/service/ServiceReply.h"
#include "testing/servers/CryptoResponder.h"
#include "testing/servers/FakeSignServer.h"

namespace gcalls_test {

using fakeserver::CryptoResponder;
using fakeserver::FakeSignServer;
using fakeserver::RecordedRequest;

// Connects a client object to a local fake signing server whose answers come from a crypto
// responder. SetUp installs the responder, starts the server and then copies its address and port
// into the client; tests call proc_ and read what arrived through Last. The responder is shared by
// the whole program, while server, folder and client are new for each test.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exit status of a shell command (its output discarded unless asked for).
inline int Shell(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A command ended by a signal gives -1, so it cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using client_test::Hex;

inline std::string Base64Of(const std::string& bytes)
{
    return ServiceReply::Base64Text(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
}

// One responder for the whole test program: its keys take a while to make.
inline CryptoResponder& SharedResponder()
{
    // Declared before the responder, so that the folder is destroyed after it at program end.
    static client_test::TempRoot root;
    static CryptoResponder responder;
    static const bool started = responder.Start(root.Folder("pki"));
    EXPECT_TRUE(started);
    return responder;
}

class GCallTest : public ::testing::Test {
protected:
    GCallTest() : crypto_(SharedResponder()) {}

    void SetUp() override
    {
        folder_ = root_.Folder("g");
        server_.SetResponder([this](const RecordedRequest& r, fakeserver::ScriptedReply* reply) {
            return crypto_.Answer(r, reply);
        });
        ASSERT_TRUE(server_.Start());
        proc_.m_strServerIP = server_.Address();
        proc_.m_strServerPort = server_.PortText();
        proc_.m_bIsUsedNewTCP = false;
        // Without retries a failing call sends one request, which the exact request counts in the
        // tests depend on.
        proc_.m_iRetryTimes = 0;
        proc_.m_iTimeOut = 5;
        proc_.m_iGFlag = 1;
        proc_.m_strSignCertAlias = "cfg-alias";
        proc_.m_strDigestAlg = "SHA1";
    }

    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = folder_ + "/" + name;
        client_test::WriteBytes(path, content);
        return path;
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    RecordedRequest Last() const
    {
        const auto requests = server_.Requests();
        // Calling back() on an empty list is undefined; an empty record makes the test's
        // comparison fail instead.
        return requests.empty() ? RecordedRequest() : requests.back();
    }

    CryptoResponder& crypto_;
    client_test::TempRoot root_;
    std::string folder_;
    FakeSignServer server_;
    // Declared after the server, so the client is destroyed while the server still exists.
    CQivoClientProc proc_;
};

}  // namespace gcalls_test
