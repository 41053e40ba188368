// This process's logins to tokens through the token core: the handles of applications that verified
// a PIN, per token serial and application (the key), and the process's entry in the machine-wide count (login_record) while any of
// them is counted. Its callers hold the export lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "skf/frame/login_record.h"

namespace skf {

class token_logins {
public:
    static token_logins& instance();

    // Counts the application (by its handle value) as logged in, before its PIN is sent: false when
    // the machine-wide record refuses (the PIN must not be sent then).
    bool count(const std::string& serial, uint32_t app);
    bool counted(const std::string& serial, uint32_t app);
    // Ends the application's login. When the process has no counted application left on the token,
    // `clear` runs unless another trusted live process is counted; for an application that was not
    // counted while the process still has others, nothing runs. False when the record could not
    // be read (the token was cleared all the same).
    bool release(const std::string& serial, uint32_t app, const std::function<void()>& clear);

    // In a fork child of any kind: the parent's applications and records are forgotten, never
    // ended (the device layer calls it on the child's first call that reaches a device).
    void forget_parent_logins();

private:
    struct entry {
        login_record record;
        std::set<uint32_t> apps;
    };
    // The serial's entry; in a fork child the parent's applications are forgotten.
    entry& at(const std::string& serial);

    std::map<std::string, std::unique_ptr<entry>> tokens_;
};

}  // namespace skf
