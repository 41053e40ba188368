// The client transport: one sign request sent 1,000 times to the fake signing server on loopback,
// over one-shot sockets (a connection per request) and over the pooled kept-alive connections; and one
// long reply (16 MiB and 64 MiB) read on a pooled connection, whose time must grow with its length only.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Oracle.h"
#include "bench/RatioReporter.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "testing/servers/FakeSignServer.h"

namespace bench {
namespace {

constexpr int kRequests = 1000;
constexpr int kTimeOutSeconds = 10;

// The server and one PKCS#1 sign request framed by the client's own builder.
struct SignSetting {
    fakeserver::FakeSignServer server;
    std::string data;
    std::string bytes;
    SocketRequest request;
    std::string error;

    SignSetting() {
        if (!server.Start()) {
            error = "the fake signing server did not start";
            return;
        }
        Bytes digest = RandomBytes(32);
        data.assign(digest.begin(), digest.end());
        SignRequestInfo info;
        info.iRequestType = 43;  // PKCS#1 sign
        info.strHost = server.Address();
        info.strPort = server.PortText();
        info.strDigestAlg = "SM3";
        info.strCertMode = "certid";
        info.strParam = "bench-signer";
        info.pbData = reinterpret_cast<const BYTE*>(data.data());
        info.lDataSize = static_cast<int>(data.size());
        CQivoSocketXML xml;
        MessageBuffer out;
        int length = 0;
        if (xml.BuildRequest_Sign_1(info, &length, out) != 0) {
            error = "the sign request could not be built";
            return;
        }
        bytes.assign(out.Get(), static_cast<size_t>(length));
        request.pbData = reinterpret_cast<const BYTE*>(bytes.data());
        request.lDataSize = length;
        request.strHost = server.Address();
        request.strPort = server.PortText();
        request.iTimeOut = kTimeOutSeconds;
    }
};

SignSetting& Setting() {
    static SignSetting setting;
    return setting;
}

// The server echoes the body with "errorcode: 0": the reply must pass the client's header check and
// carry the request's body back.
bool ReplyIsGood(const SocketReply& reply) {
    CQivoSocketXML xml;
    char message[CQivoSocketXML::kMessageAreaSize] = {};
    const std::string& text = reply.strMemoryBuffer;
    size_t body = text.find("\r\n\r\n");
    const std::string& sent = Setting().bytes;
    return xml.AnalyzeResponseHeader(text.c_str(), static_cast<int>(text.size()), message) == 0 &&
           body != std::string::npos && text.compare(body, std::string::npos, sent, sent.find("\r\n\r\n")) == 0;
}

// The replies of the batch being timed, checked every one after the batch with the timer stopped.
std::vector<std::string>& Replies() {
    static std::vector<std::string> replies;
    return replies;
}

bool AllRepliesGood(size_t count) {
    if (Replies().size() != count) return false;
    for (const std::string& text : Replies()) {
        SocketReply reply;
        reply.strMemoryBuffer = text;
        if (!ReplyIsGood(reply)) return false;
    }
    return true;
}

// Sends the request count times, keeping every reply; the first failure ends the batch.
using SendFn = bool (*)(int count);

bool SendOneShot(int count) {
    CQivoSocket socket(false);
    SocketReply reply;
    for (int i = 0; i < count; ++i) {
        if (socket.SendRequest(Setting().request, reply, 0, "", 10) != 0) return false;
        Replies().push_back(reply.strMemoryBuffer);
    }
    return true;
}

QivoClientConnectionPoolNew& Pool() {
    static std::unique_ptr<QivoClientConnectionPoolNew> pool;
    if (!pool) {
        pool = std::make_unique<QivoClientConnectionPoolNew>();
        pool->SetParams(1, 1, 10, 5, 3, kTimeOutSeconds, 0);
        pool->ResetServer(Setting().server.Address().c_str(), Setting().server.Port(), 10, 5, 3, kTimeOutSeconds,
                          0, 0);
    }
    return *pool;
}

bool SendPooled(int count) {
    SocketReply reply;
    for (int i = 0; i < count; ++i) {
        int code = 0;
        HPTCPPullAgent* agent = Pool().GetASockInMap(&code);
        if (!agent) return false;
        int rc = agent->C2SCommunication(Setting().request, reply);
        agent->SetBusy(0);
        if (rc != 0) return false;
        Replies().push_back(reply.strMemoryBuffer);
    }
    return true;
}

void Run(benchmark::State& state, SendFn send, const std::string& name) {
    std::string why;
    auto check = [&](std::string* reason) {
        if (!Setting().error.empty()) {
            *reason = Setting().error;
            return false;
        }
        size_t before = Setting().server.RequestCount();
        Replies().clear();
        if (!send(2) || Setting().server.RequestCount() != before + 2 || !AllRepliesGood(2)) {
            *reason = "the sign request did not make the round trip";
            return false;
        }
        return true;
    };
    if (!CheckedOnce(name, check, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Replies().reserve(kRequests);
    for (auto _ : state) {
        state.PauseTiming();
        Replies().clear();
        Setting().server.ClearRequests();
        state.ResumeTiming();
        if (!send(kRequests)) {
            state.SkipWithError("a request failed");
            break;
        }
        state.PauseTiming();
        // Every reply of the batch, and the server saw every request.
        const bool good = AllRepliesGood(kRequests) && Setting().server.RequestCount() == kRequests;
        state.ResumeTiming();
        if (!good) {
            state.SkipWithError("a sign reply failed its check, or a request did not reach the server");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// One server and one pooled connection serve both long replies, told apart by their businesstype: the two
// sizes then share the server thread and the connection, and whatever a run's thread placement costs
// weighs on both alike.
struct LongReplies {
    fakeserver::FakeSignServer server;
    HPTCPPullAgent agent;
    std::map<size_t, std::string> bytes;
    std::map<size_t, SocketRequest> requests;
    std::string error;

    LongReplies() {
        agent.Init();
        agent.m_iTimeOut = kTimeOutSeconds;
        for (size_t mib : {16u, 64u}) {
            fakeserver::ScriptedReply reply;
            reply.headers = {{"errorcode", "0"}};
            reply.body.assign(mib << 20, 'r');
            server.Script(BusinessType(mib << 20), reply);
        }
        if (!server.Start() || agent.thread_init(server.Address().c_str(), server.Port()) != 0) {
            error = "the fake signing server could not be reached";
            return;
        }
        for (size_t mib : {16u, 64u}) {
            const size_t size = mib << 20;
            bytes[size] = "POST / HTTP/1.1\r\nHost: " + server.Address() + ":" + server.PortText() +
                          "\r\nConnection: Keep-Alive\r\nbusinesstype: " + BusinessType(size) +
                          "\r\nContent-Length: 1\r\n\r\nx";
            SocketRequest& request = requests[size];
            request.pbData = reinterpret_cast<const BYTE*>(bytes[size].data());
            request.lDataSize = static_cast<int>(bytes[size].size());
            request.strHost = server.Address();
            request.strPort = server.PortText();
            request.iTimeOut = kTimeOutSeconds;
        }
    }

    static std::string BusinessType(size_t size) { return "reply.long" + std::to_string(size >> 20); }
};

LongReplies& Long() {
    static LongReplies replies;
    return replies;
}

void RunLongReply(benchmark::State& state, size_t size) {
    LongReplies& setting = Long();
    if (!setting.error.empty()) {
        state.SkipWithError(setting.error.c_str());
        return;
    }
    for (auto _ : state) {
        SocketReply reply;  // fresh, as a caller's: its room is made while the reply is read
        if (setting.agent.C2SCommunication(setting.requests[size], reply) != 0 || reply.strMemoryBuffer.size() < size) {
            state.SkipWithError("the long reply was not read whole");
            break;
        }
        state.PauseTiming();
        setting.server.ClearRequests();
        state.ResumeTiming();
    }
    state.counters[kPayloadCounter] = static_cast<double>(size);
}

const bool registered = [] {
    // Twelve repetitions each: the table gives their median and the spread of the pooled batches.
    benchmark::RegisterBenchmark("sign-1000/one-shot", Run, SendOneShot, std::string("sign-1000/one-shot"))
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(12);
    benchmark::RegisterBenchmark("sign-1000/pooled", Run, SendPooled, std::string("sign-1000/pooled"))
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(12);
    for (size_t mib : {16u, 64u}) {
        const std::string name = "reply-" + std::to_string(mib) + "mib/pooled";
        benchmark::RegisterBenchmark(name.c_str(), RunLongReply, static_cast<size_t>(mib) << 20)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(7);
    }
    return true;
}();

}  // namespace
}  // namespace bench
