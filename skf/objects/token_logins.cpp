#include "skf/objects/token_logins.h"

namespace skf {

token_logins& token_logins::instance() {
    // Never destroyed: exports that a host's exit handler makes still find it.
    static token_logins* logins = new token_logins;
    return *logins;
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
