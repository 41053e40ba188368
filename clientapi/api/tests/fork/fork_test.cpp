// A pre-forking host of the library: the parent holds a handle and has sent requests, then forks tens of
// children at once, idle or while a thread of its own goes on sending. Each child uses the handle it
// inherited, opens a handle of its own, and finalizes both; a child still running at the deadline is
// killed and counts as hung. Every request of parent and child is answered right and reaches the fake
// signing server exactly once, and the parent's handle keeps working after the children end. A fork
// while a thread of the parent turns a handle to a server that never answers its connects returns at
// once, and the child makes a working handle of its own.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "testing/child/CryptoGate.h"
#include "testing/child/QuietThreads.h"
#include "testing/child/ReapChildren.h"
#include "testing/wait/WaitUntil.h"
#include "clientapi/tests/client/client_fixture.h"

using namespace dlopen_test;

namespace {

constexpr int kChildren = 24;
constexpr int kChildRequests = 4;    // per handle of a child
constexpr int kParentBefore = 8;     // before the forks: the pools and their probes run
constexpr int kParentAfter = 20;     // after the children ended
constexpr int kParentDuring = 1000;  // at least, by the sending thread while the children run
constexpr auto kChildrenDeadline = std::chrono::seconds(90);

// The requests of a row: SM3 digests, which go over the registry or a connection of their own, or time
// stamps of SHA-256 digests written to files, which go over the socket pool when it is on.
enum class Request { Digest, FileStamp };

// Transport keys of ServerInfo.ini, whether a parent thread sends while the children are forked, and
// the requests.
struct Row {
    const char* name;
    bool pooled;
    const char* extraKeys;
    bool parentSends;
    Request request;
};

const char kSocketPool[] = "IsUsedSocketPool=1\r\n";

// The test's checks and its fake server use OpenSSL while children are forked: installed before the
// library is loaded, so that a fork first lets the library finish its requests in flight.
const bool kCryptoGateInstalled = (testchild::CryptoGate::Install(), true);

const Row kRows[] = {
    {"PooledParentIdle", true, "", false, Request::Digest},
    {"PooledParentSending", true, "", true, Request::Digest},
    {"UnpooledParentIdle", false, "", false, Request::Digest},
    {"UnpooledParentSending", false, "", true, Request::Digest},
    {"SocketPoolParentIdle", false, kSocketPool, false, Request::FileStamp},
    {"SocketPoolParentSending", false, kSocketPool, true, Request::FileStamp},
};

// The exit status of a child: 0, or the first step that went wrong.
enum ChildStatus {
    kChildOk = 0,
    kInheritedAnswer = 10,
    kOwnInit = 20,
    kOwnAnswer = 30,
    kOwnFinalize = 40,
    kInheritedFinalize = 50,
};

std::string Digest(const std::string& data, const EVP_MD* md)
{
    const auto gate = testchild::CryptoGate::Use();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string Sm3(const std::string& data)
{
    return Digest(data, EVP_sm3());
}

std::string Sha256(const std::string& data)
{
    return Digest(data, EVP_sha256());
}

// The server's SM3 digest of data through handle equals the local one.
bool DigestRight(ClientHandle handle, const std::string& data)
{
    static const auto digest = QIVO_DL(digestGEx);
    char out[256];
    int len = sizeof(out);
    if (digest(handle, "SM3", data.data(), static_cast<int>(data.size()), out, &len) != 0 || len < 0 ||
        len > static_cast<int>(sizeof(out)))
        return false;
    return std::string(out, static_cast<size_t>(len)) == Sm3(data);
}

// The folder of the time stamps' files, made before the forks.
const std::string& StampFolder()
{
    static const std::string folder = Root().Folder("stamps");
    return folder;
}

// The digest that a DER time-stamp token stamps, or "".
std::string StampedDigest(const std::string& der)
{
    const auto gate = testchild::CryptoGate::Use();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* token = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    TS_TST_INFO* info = token ? PKCS7_to_TS_TST_INFO(token) : nullptr;
    const ASN1_OCTET_STRING* stamped = info ? TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info)) : nullptr;
    std::string digest;
    if (stamped)
        digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stamped)),
                      static_cast<size_t>(ASN1_STRING_length(stamped)));
    TS_TST_INFO_free(info);
    PKCS7_free(token);
    return digest;
}

// The server's time stamp of the SHA-256 digest of input, written to a file through handle, stamps
// that digest.
bool StampRight(ClientHandle handle, const std::string& input)
{
    static const auto stamp = QIVO_DL(applyTimeStampFileDigestGEx);
    std::string name = input;
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string path = StampFolder() + "/" + name;
    const std::string digest = Sha256(input);
    if (stamp(handle, "tsa", 2, "SHA256", digest.data(), static_cast<int>(digest.size()), path.c_str()) != 0)
        return false;
    const std::string token = client_test::ReadBytes(path);
    unlink(path.c_str());
    return StampedDigest(token) == digest;
}

bool AnsweredRight(Request request, ClientHandle handle, const std::string& input)
{
    return request == Request::Digest ? DigestRight(handle, input) : StampRight(handle, input);
}

// The business type and the body with which an input reaches the server.
const char* ServerKey(Request request)
{
    return request == Request::Digest ? "digest" : "applytsa";
}

std::string ServerBody(Request request, const std::string& input)
{
    return request == Request::Digest ? input : Sha256(input);
}

std::string ChildInput(int child, const char* handle, int item)
{
    return "child " + std::to_string(child) + " " + handle + " " + std::to_string(item);
}

std::string ParentInput(const char* phase, int item)
{
    return std::string("parent ") + phase + " " + std::to_string(item);
}

// Every step runs, so that a later step that hangs shows too; the first wrong step is the status.
int ChildWork(int child, Request request, ClientHandle inherited, const fakeserver::FakeSignServer& server)
{
    int status = kChildOk;
    const auto step = [&status](bool right, int wrong) {
        if (!right && status == kChildOk)
            status = wrong;
    };
    for (int i = 0; i < kChildRequests; ++i)
        step(AnsweredRight(request, inherited, ChildInput(child, "inherited", i)), kInheritedAnswer);
    ClientHandle own = nullptr;
    step(QIVO_DL(InitServerConnectEx)(&own, server.Address().c_str(), server.Port()) == 0, kOwnInit);
    for (int i = 0; own && i < kChildRequests; ++i)
        step(AnsweredRight(request, own, ChildInput(child, "own", i)), kOwnAnswer);
    step(!own || QIVO_DL(FinalizeServerConnectEx)(&own) == 0, kOwnFinalize);
    step(QIVO_DL(FinalizeServerConnectEx)(&inherited) == 0, kInheritedFinalize);
    return status;
}

// Forks one child, which starts once the gate's writing end closes; -1 when the fork fails.
pid_t ForkChild(int child, const int gate[2], Request request, ClientHandle inherited,
                const fakeserver::FakeSignServer& server)
{
    const pid_t pid = fork();
    if (pid == 0) {
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0) {
        }
        _exit(ChildWork(child, request, inherited, server));
    }
    return pid;
}

// Ends children that have not started yet.
void KillUnstarted(const std::vector<pid_t>& children)
{
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// In the sanitizer build the children are forked in batches while the parent's other threads keep out
// of the allocator, which is not fork-safe there (testing/child/QuietThreads.h). The pool's probe
// thread probes the server once a second and the server starts and ends a thread for each probe, so
// a batch starts once a probe has ended and every other thread waits, and it takes at most the quiet
// part of the second; a batch during which the server accepted a connection is killed before its
// children start, and forked again.
constexpr auto kQuietPart = std::chrono::milliseconds(400);
constexpr int kBatches = 100;

bool WaitForQuiet(const fakeserver::FakeSignServer& server, bool pooled)
{
    const size_t probes = server.ProbesEnded();
    return (!pooled || testwait::WaitUntil([&] { return server.ProbesEnded() > probes; })) &&
           testwait::WaitUntil([&] { return server.Settled() && testchild::OtherThreadsWait(); });
}

// Forks the children; they start together once all are forked, when the gate's writing end closes.
std::vector<pid_t> ForkChildren(Request request, bool pooled, ClientHandle inherited,
                                const fakeserver::FakeSignServer& server)
{
    int gate[2];
    if (pipe(gate) != 0)
        return {};
    std::vector<pid_t> children;
    for (int batch = 0; batch < kBatches && static_cast<int>(children.size()) < kChildren; ++batch) {
        const size_t before = children.size();
        if (testchild::kAllocatorForksUnsafely && !WaitForQuiet(server, pooled))
            break;
        const int accepted = server.AcceptedConnections();
        const auto start = std::chrono::steady_clock::now();
        while (static_cast<int>(children.size()) < kChildren &&
               (!testchild::kAllocatorForksUnsafely || std::chrono::steady_clock::now() - start < kQuietPart)) {
            const pid_t pid = ForkChild(static_cast<int>(children.size()), gate, request, inherited, server);
            if (pid < 0)
                break;
            children.push_back(pid);
        }
        if (testchild::kAllocatorForksUnsafely && server.AcceptedConnections() != accepted) {
            KillUnstarted({children.begin() + static_cast<long>(before), children.end()});
            children.resize(before);
        } else if (children.size() == before) {
            break;
        }
    }
    close(gate[1]);
    close(gate[0]);
    return children;
}

// How the children ended: exit statuses by count, and the children killed at the deadline.
struct ChildEnds {
    std::map<int, int> statuses;
    int hung = 0;
    std::vector<bool> okByChild;
    int Ok() const { return statuses.count(kChildOk) ? statuses.at(kChildOk) : 0; }
    std::string Describe() const
    {
        std::string text = std::to_string(hung) + " hung";
        for (const auto& status : statuses)
            text += ", " + std::to_string(status.second) + " with status " + std::to_string(status.first);
        return text;
    }
};

// Waits for every child until the deadline, then kills and reaps the ones still running.
ChildEnds WaitForChildren(const std::vector<pid_t>& children)
{
    ChildEnds ends;
    for (const testchild::ChildEnd& end : testchild::ReapChildren(children, kChildrenDeadline, true)) {
        if (end.hung)
            ++ends.hung;
        else
            ++ends.statuses[end.code];
        ends.okByChild.push_back(!end.hung && end.code == kChildOk);
    }
    return ends;
}

class ForkingHost : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_NE(Library(), nullptr) << dlerror();
        fakeserver::CryptoResponder& crypto = Responder();
        server_.SetResponder([&crypto](const fakeserver::RecordedRequest& r, fakeserver::ScriptedReply* reply) {
            return crypto.Answer(r, reply);
        });
        ASSERT_TRUE(server_.Start());
        // A generous time-out: a busy machine makes the children's requests wait.
        WriteSystemConfig(ServerConfig(server_, GetParam().pooled, 20) + GetParam().extraKeys);
        StampFolder();
    }

    // Each input sent reached the server exactly once; the first inputs that did not, with their counts.
    std::string NotOnce(const std::vector<std::string>& inputs) const
    {
        const Request kind = GetParam().request;
        std::map<std::string, int> seen;
        for (const fakeserver::RecordedRequest& request : server_.Requests()) {
            if (request.key == ServerKey(kind))
                ++seen[request.body];
        }
        std::string text;
        int wrong = 0;
        for (const std::string& input : inputs) {
            const std::string body = ServerBody(kind, input);
            const int count = seen.count(body) ? seen[body] : 0;
            if (count != 1 && ++wrong <= 5)
                text += "'" + input + "' x" + std::to_string(count) + "; ";
        }
        return wrong == 0 ? "" : std::to_string(wrong) + " of " + std::to_string(inputs.size()) + ": " + text;
    }

    fakeserver::FakeSignServer server_;
};

TEST_P(ForkingHost, EveryRequestOfParentAndChildrenIsAnsweredOnce)
{
    const Request request = GetParam().request;
    ClientHandle parent = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&parent, server_.Address().c_str(), server_.Port()), 0);
    std::vector<std::string> sent;
    int wrongBefore = 0;
    for (int i = 0; i < kParentBefore; ++i) {
        sent.push_back(ParentInput("before", i));
        wrongBefore += AnsweredRight(request, parent, sent.back()) ? 0 : 1;
    }
    ASSERT_EQ(wrongBefore, 0);

    std::atomic<bool> childrenEnded{false};
    std::vector<std::string> during;
    int wrongDuring = 0;
    std::mutex forking;
    std::thread sender;
    if (GetParam().parentSends) {
        sender = std::thread([&] {
            for (int i = 0; i < kParentDuring || !childrenEnded; ++i) {
                during.push_back(ParentInput("during", i));
                std::unique_lock<std::mutex> between(forking, std::defer_lock);
                if (testchild::kAllocatorForksUnsafely)
                    between.lock();
                wrongDuring += AnsweredRight(request, parent, during.back()) ? 0 : 1;
            }
        });
    }
    std::vector<pid_t> children;
    {
        // In the sanitizer build the sending thread pauses while the children are forked.
        std::unique_lock<std::mutex> between(forking, std::defer_lock);
        if (testchild::kAllocatorForksUnsafely)
            between.lock();
        children = ForkChildren(request, GetParam().pooled, parent, server_);
    }
    const ChildEnds ends = WaitForChildren(children);
    childrenEnded = true;
    if (sender.joinable())
        sender.join();

    int wrongAfter = 0;
    for (int i = 0; i < kParentAfter; ++i) {
        sent.push_back(ParentInput("after", i));
        wrongAfter += AnsweredRight(request, parent, sent.back()) ? 0 : 1;
    }
    sent.insert(sent.end(), during.begin(), during.end());
    for (size_t c = 0; c < children.size(); ++c) {
        for (int i = 0; ends.okByChild[c] && i < kChildRequests; ++i) {
            sent.push_back(ChildInput(static_cast<int>(c), "inherited", i));
            sent.push_back(ChildInput(static_cast<int>(c), "own", i));
        }
    }
    RecordProperty("parent_requests_during", static_cast<int>(during.size()));

    EXPECT_EQ(children.size(), static_cast<size_t>(kChildren));
    EXPECT_EQ(ends.Ok(), kChildren) << ends.Describe();
    EXPECT_EQ(wrongDuring, 0) << "of " << during.size();
    EXPECT_EQ(wrongAfter, 0) << "of " << kParentAfter;
    EXPECT_EQ(NotOnce(sent), "");
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&parent), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ForkingHost, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- A fork while a thread turns a handle to a server that never answers its connects ----

// How the thread turns to that server: a new handle's Init, the live handle's server, or a
// configuration folder naming it for the pooled registry or for the socket pool.
enum class Change { Init, ServerInfo, ConfigRegistry, ConfigSocketPool };

struct ChangeRow {
    const char* name;
    Change change;
};

const ChangeRow kChangeRows[] = {
    {"InitServerConnect", Change::Init},
    {"SetServerInfo", Change::ServerInfo},
    {"ConfigFileRegistry", Change::ConfigRegistry},
    {"ConfigFileSocketPool", Change::ConfigSocketPool},
};

// Each connect to the silent server waits this long: longer than a sanitizer build's wait for quiet.
constexpr int kStallSeconds = testchild::kAllocatorForksUnsafely ? 8 : 4;
constexpr double kForkBoundSeconds = 1.0;

// Connects of this machine to port that wait for the peer's answer (SYN_SENT).
int ConnectsWaiting(unsigned short port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        char remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*d: %*s %63s %x", remote, &state) != 2 || state != 2)
            continue;
        const char* colon = std::strchr(remote, ':');
        if (colon && std::strtoul(colon + 1, nullptr, 16) == port)
            ++count;
    }
    return count;
}

// The child's own handle on the working server answers; the first step that went wrong otherwise.
int OwnHandleWorks(const fakeserver::FakeSignServer& server)
{
    ClientHandle own = nullptr;
    if (QIVO_DL(InitServerConnectEx)(&own, server.Address().c_str(), server.Port()) != 0)
        return kOwnInit;
    if (!DigestRight(own, "child own"))
        return kOwnAnswer;
    return QIVO_DL(FinalizeServerConnectEx)(&own) == 0 ? kChildOk : kOwnFinalize;
}

class ForkDuringServerChange : public CryptoServer, public ::testing::WithParamInterface<ChangeRow> {
protected:
    void SetUp() override
    {
        CryptoServer::SetUp();
        ASSERT_TRUE(silent_.Start());
        ASSERT_TRUE(silent_.SetDroppingConnects(true));
        WriteSystemConfig(ServerConfig(server_, true, kStallSeconds));
    }

    // The thread's call, which connects to the silent server.
    int TurnToSilent(ClientHandle live)
    {
        const std::string address = silent_.Address();
        switch (GetParam().change) {
        case Change::Init: {
            ClientHandle fresh = nullptr;
            const int code = QIVO_DL(InitServerConnectEx)(&fresh, address.c_str(), silent_.Port());
            if (fresh)
                QIVO_DL(FinalizeServerConnectEx)(&fresh);
            return code;
        }
        case Change::ServerInfo:
            return QIVO_DL(SetServerInfoEx)(live, address.c_str(), silent_.Port());
        case Change::ConfigRegistry:
        case Change::ConfigSocketPool: {
            const bool registry = GetParam().change == Change::ConfigRegistry;
            const std::string folder = Root().Folder(GetParam().name);
            client_test::WriteBytes(folder + "/ServerInfo.ini",
                                    ServerConfig(silent_, registry, kStallSeconds) + (registry ? "" : kSocketPool));
            return QIVO_DL(SetConfigFilePath)(live, folder.c_str());
        }
        }
        return -1;
    }

    // Forks a child that checks its own handle; in the sanitizer build only while every other thread
    // waits, and again when the server accepted a connection meanwhile. The longest fork, in *seconds.
    pid_t ForkChecker(double* seconds)
    {
        *seconds = 0;
        for (int attempt = 0; attempt < kBatches; ++attempt) {
            if (testchild::kAllocatorForksUnsafely && !WaitForQuiet(server_, true))
                return -1;
            const int accepted = server_.AcceptedConnections();
            const auto start = std::chrono::steady_clock::now();
            const pid_t pid = fork();
            if (pid == 0)
                _exit(OwnHandleWorks(server_));
            *seconds = std::max(*seconds, SecondsSince(start));
            if (pid < 0 || !testchild::kAllocatorForksUnsafely || server_.AcceptedConnections() == accepted)
                return pid;
            KillUnstarted({pid});
        }
        return -1;
    }

    fakeserver::FakeSignServer silent_;
};

TEST_P(ForkDuringServerChange, ForkReturnsAtOnceAndTheChildWorks)
{
    ClientHandle live = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&live, server_.Address().c_str(), server_.Port()), 0);
    ASSERT_TRUE(DigestRight(live, "parent before"));

    const int waitingBefore = ConnectsWaiting(silent_.Port());
    std::atomic<bool> turned{false};
    std::thread turning([&] {
        TurnToSilent(live);
        turned = true;
    });
    const bool connecting = testwait::WaitUntil([&] { return ConnectsWaiting(silent_.Port()) > waitingBefore; });
    double forkSeconds = 0;
    const pid_t child = connecting ? ForkChecker(&forkSeconds) : -1;
    const bool forkedDuringConnect = !turned;
    const std::vector<testchild::ChildEnd> ends =
        child > 0 ? testchild::ReapChildren({child}, kChildrenDeadline, true) : std::vector<testchild::ChildEnd>{};
    turning.join();

    ASSERT_TRUE(connecting) << "the thread did not connect to the silent server";
    ASSERT_GT(child, 0) << "no child was forked";
    EXPECT_TRUE(forkedDuringConnect) << "the connect ended before the fork";
    EXPECT_LT(forkSeconds, kForkBoundSeconds);
    EXPECT_TRUE(ends[0].Ok()) << (ends[0].hung ? "hung" : "status " + std::to_string(ends[0].code));
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&live), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, ForkDuringServerChange, ::testing::ValuesIn(kChangeRows),
                         [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

}  // namespace
