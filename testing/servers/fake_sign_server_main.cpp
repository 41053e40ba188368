// fake_sign_server: runs fake signing servers on 127.0.0.1, 127.0.0.2 and 127.0.0.3 until stdin closes
// or the program is signalled. Prints one "LISTEN <address> <port> <tcp|tls>" line per server.
//   --tls               serve TLS (the certificate is written with --cert)
//   --cert FILE         write the servers' certificate (PEM) to FILE
//   --addresses A,B     loopback addresses to listen on (default 127.0.0.1,127.0.0.2,127.0.0.3)
//   --status N          answer every request with HTTP status N
//   --delay-ms N        wait N ms before each answer
//   --split N           answer in pieces of N bytes
//   --close             close connections without an answer
//   --mute-probe        close probe connections without an answer
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/servers/FakeSignServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

int Usage()
{
    fprintf(stderr, "usage: fake_sign_server [--tls] [--cert FILE] [--addresses A,B,..] [--status N] "
                    "[--delay-ms N] [--split N] [--close] [--mute-probe]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace fakeserver;
    bool tls = false;
    std::string cert;
    std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    int status = 0;
    Fault fault;
    bool muteProbe = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tls") {
            tls = true;
        } else if (arg == "--cert" && hasValue) {
            cert = argv[++i];
        } else if (arg == "--addresses" && hasValue) {
            addresses = SplitList(argv[++i]);
        } else if (arg == "--status" && hasValue) {
            status = atoi(argv[++i]);
        } else if (arg == "--delay-ms" && hasValue) {
            fault.kind = FaultKind::Delay;
            fault.delayMs = atoi(argv[++i]);
        } else if (arg == "--split" && hasValue) {
            fault.kind = FaultKind::Split;
            fault.splitBytes = atoi(argv[++i]);
        } else if (arg == "--close") {
            fault.kind = FaultKind::CloseNoReply;
        } else if (arg == "--mute-probe") {
            muteProbe = true;
        } else {
            return Usage();
        }
    }
    if (!cert.empty() && !FakeSignServer::WriteCertificate(cert)) {
        fprintf(stderr, "cannot write %s\n", cert.c_str());
        return 1;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<FakeSignServer>> servers;
    for (const std::string& address : addresses) {
        FakeSignServer::Options options;
        options.address = address;
        options.tls = tls;
        auto server = std::make_unique<FakeSignServer>(options);
        if (status != 0) {
            ScriptedReply reply;
            reply.status = status;
            reply.reason = "Scripted";
            server->Script("", reply);
        }
        server->SetFault(fault, fault.kind == FaultKind::None ? 0 : -1);
        server->SetProbeMuted(muteProbe);
        if (!server->Start()) {
            fprintf(stderr, "cannot listen on %s\n", address.c_str());
            return 1;
        }
        printf("LISTEN %s %u %s\n", address.c_str(), server->Port(), tls ? "tls" : "tcp");
        servers.push_back(std::move(server));
    }
    fflush(stdout);

    char buffer[256];
    while (!g_stop) {
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&entry, 1, 200);
        if (ready > 0 && read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            break;
    }
    for (auto& server : servers) {
        server->Stop();
        fprintf(stderr, "%s:%u served %zu requests, %zu probes\n", server->Address().c_str(), server->Port(),
                server->RequestCount(), server->ProbeCount());
    }
    return 0;
}
