/*
 * Wraps a FakeSignServer whose responder accepts whatever arrives with a default reply, and
 * derives the URL and the bodies from that server's state. The responder is installed in the
 * constructor, so it is in place before Start.
 */
#include "testing/servers/CallbackReceiver.h"

namespace fakeserver {

namespace {

FakeSignServer::Options OptionsFor(bool tls) {
    FakeSignServer::Options options;
    options.tls = tls;
    return options;
}

}  // namespace

CallbackReceiver::CallbackReceiver(bool tls) : server_(OptionsFor(tls)) {
    server_.SetResponder([](const RecordedRequest&, ScriptedReply* reply) {
        *reply = ScriptedReply();
        return true;
    });
}

// The scheme follows the server's TLS setting.
std::string CallbackReceiver::Url(const std::string& path) const {
    return std::string(server_.IsTls() ? "https://" : "http://") + server_.Address() + ":" + server_.PortText() + path;
}

std::vector<std::string> CallbackReceiver::Bodies() const {
    std::vector<std::string> bodies;
    for (const RecordedRequest& request : server_.Requests()) bodies.push_back(request.body);
    return bodies;
}

}  // namespace fakeserver
