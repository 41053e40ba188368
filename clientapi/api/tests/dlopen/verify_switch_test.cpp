// ServerInfo.ini's VerifyServerCert against a TLS signing server whose certificate is self-signed:
// "true" keeps the check, so the library refuses the server; only "false" lets its reply through, on
// one-shot and pooled connections alike.
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"

using namespace dlopen_test;

namespace {

// Init, one random request and Finalize, as a host does; the first failing code or 0.
int RandomRound(const fakeserver::FakeSignServer& server)
{
    ClientHandle handle = nullptr;
    int code = QIVO_DL(InitServerConnectEx)(&handle, server.Address().c_str(), server.Port());
    if (code != 0)
        return code;
    char out[64];
    int outLen = sizeof(out);
    code = QIVO_DL(GenerateRandomGEx)(handle, "16", 2, out, &outLen);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle), 0);
    return code;
}

TEST(VerifyServerCert, SelfSignedServerIsRefusedUnlessTheCheckIsOff)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    fakeserver::FakeSignServer::Options options;
    options.tls = true;
    fakeserver::FakeSignServer server(options);
    ASSERT_TRUE(server.Start());
    struct Row {
        bool pooled;
        const char* value;
        bool accepted;
    } rows[] = {{false, "true", false}, {false, "false", true}, {true, "true", false}, {true, "false", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pooled ? "pooled, " : "one-shot, ") + row.value);
        WriteSystemConfig(ServerConfig(server, row.pooled) + "https=1\r\nVerifyServerCert=" + row.value + "\r\n");
        server.ClearRequests();
        EXPECT_EQ(RandomRound(server) == 0, row.accepted);
        EXPECT_EQ(server.RequestCount() > 0, row.accepted);
    }
    WriteSystemConfig("");
}

}  // namespace
