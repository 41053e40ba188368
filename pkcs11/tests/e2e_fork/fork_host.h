// What a forking host does with one of the token libraries: the parent's setup and its busy work,
// what each child does after the fork, and the parent's check once its children have ended. Every
// step answers an empty text when it went as planned, else what went wrong.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

namespace forktest {

class ForkHost {
public:
    virtual ~ForkHost() = default;

    // The library ready in the parent: a signing handle, its signature (the reference) and a second
    // handle for the busy thread.
    virtual std::string prepare(const std::string& reader) = 0;
    // One turn of the parent's busy thread.
    virtual std::string enumerate_once() = 0;
    virtual std::string sign_once() = 0;
    // Blocks until an event comes or cancel_wait() ends the wait.
    virtual std::string wait_for_event() = 0;
    virtual void cancel_wait() = 0;
    // In a child: initialise again, enumerate, open, sign and compare with the reference.
    virtual std::string child() = 0;
    // In the parent after its children: the handle made before the forks signs as before.
    virtual std::string sign_with_first_handle() = 0;
    // Lets go of what prepare made.
    virtual void finish() = 0;

protected:
    template <class F>
    static bool bind(void* module, F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(module, name));
        return slot != nullptr;
    }
    static std::string hex(unsigned long value) {
        char text[24];
        std::snprintf(text, sizeof(text), "0x%lX", value);
        return text;
    }
    // A SHA-256 DigestInfo over a fixed digest: what the RSA keys sign.
    static std::vector<unsigned char> digest_info() {
        std::vector<unsigned char> info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        for (unsigned char i = 0; i < 32; ++i) info.push_back(static_cast<unsigned char>(0xA0 + i));
        return info;
    }
};

}  // namespace forktest
