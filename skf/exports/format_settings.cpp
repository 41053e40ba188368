/*
 * Supplies the default device-authentication key: a process override if not empty, else the
 * environment variable, else the built-in text. One mutex guards both reading and replacing the
 * override.
 */
#include "skf/exports/format_settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace skf {
namespace {

constexpr char kCompiledKey[] = "1234567812345678";

std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}

std::string& key_override() {
    // Never deleted, so it stays usable while static objects are destroyed at exit.
    static std::string* key = new std::string;
    return *key;
}

std::string configured_key() {
    if (!key_override().empty()) return key_override();
    const char* env = std::getenv(kFormatKeyVariable);
    if (env && env[0] != '\0') return env;
    return kCompiledKey;
}

}  // namespace

void default_dev_auth_key(uint8_t field[kDevAuthKeyField]) {
    std::lock_guard<std::mutex> lock(key_mutex());
    std::string key = configured_key();
    std::memset(field, 0, kDevAuthKeyField);
    // A key of 32 or more characters leaves no terminating zero.
    std::memcpy(field, key.data(), key.size() < kDevAuthKeyField ? key.size() : kDevAuthKeyField);
}

void set_default_dev_auth_key(const char* key) {
    std::lock_guard<std::mutex> lock(key_mutex());
    key_override() = key ? key : "";
}

}  // namespace skf
