#include "skf/objects/token_logins.h"

#include <pthread.h>

namespace skf {

token_logins& token_logins::instance() {
    // Never destroyed: exports that a host's exit handler makes still find it. A fork child closes
    // its copies of the records at once, so that it never keeps its parent counted.
    static token_logins* logins = [] {
        pthread_atfork(nullptr, nullptr, [] { instance().forget_parent_logins(); });
        return new token_logins;
    }();
    return *logins;
}

void token_logins::forget_parent_logins() {
    for (auto& token : tokens_) {
        if (token.second->record.joined()) continue;  // this process's own
        token.second->apps.clear();
        token.second->record.forget();
    }
}

token_logins::entry& token_logins::at(const std::string& serial) {
    std::unique_ptr<entry>& slot = tokens_[serial];
    if (!slot) slot.reset(new entry);
    if (!slot->apps.empty() && !slot->record.joined()) {
        slot->apps.clear();
        slot->record.forget();
    }
    return *slot;
}

bool token_logins::count(const std::string& serial, uint32_t app) {
    entry& e = at(serial);
    if (e.apps.empty() && !e.record.join(serial)) return false;
    e.apps.insert(app);
    return true;
}

bool token_logins::counted(const std::string& serial, uint32_t app) { return at(serial).apps.count(app) != 0; }

bool token_logins::release(const std::string& serial, uint32_t app, const std::function<void()>& clear) {
    entry& e = at(serial);
    e.apps.erase(app);
    if (!e.apps.empty()) return true;
    return e.record.leave(serial, clear);
}

}  // namespace skf
