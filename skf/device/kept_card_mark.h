// A machine-wide mark that a process keeps a reader's card in a transaction between two calls
// (device_winscard::keep_card): a read lock on a byte of the object folder, by the reader's name.
// A process that sees another's mark sends its commands in a transaction of its own, whose wait is
// polled and bounded, rather than in pcsclite's wait, which asks again only every 100 ms and so would
// rarely find the card free between the keeper's transactions. Another user may hold the byte too:
// the commands then only take the polled way. A fork child closes its copy of the folder and never
// keeps its parent's mark.
#pragma once

#include <cstdint>
#include <string>

namespace skf {

class kept_card_mark {
public:
    static kept_card_mark& instance();

    void take(const char* reader);
    void drop(const char* reader);
    // Whether another process holds the reader's mark.
    bool held_by_others(const char* reader);

private:
    kept_card_mark() = default;
    // The folder's descriptor of this process, opened on first use; -1 when it cannot be.
    int folder();
    void forget_in_child();

    int folder_ = -1;
    uint64_t owner_ = 0;
};

}  // namespace skf
