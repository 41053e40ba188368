/*
 * Sends one enumeration record to the broker and copies the names from its reply into the caller's
 * table. The count in the reply is bounded before it is used as an index.
 */
#include "skf_hid/device/winrpc_discover.h"

#include <cstring>

#include "skf_hid/transport/pipe_record.h"

namespace skf {
namespace {

constexpr size_t kProductWordField = 32;
constexpr size_t kNamesAt = 48;
constexpr size_t kNameSize = 256;

}  // namespace

int32_t winrpc_discover::list(const char* product_word, char (*table)[kReaderNameSize], int32_t room) {
    if (table == nullptr || room <= 0) return 0;
    pipe_record record(pipe_record::kEnumerate);
    record.put_text(16, product_word, kProductWordField);
    if (!record.call()) return 0;
    int32_t count = record.result();
    if (count <= 0) return 0;
    // Both limits apply: a count of 20 becomes 8 by the reply's capacity, then 1 if the table has
    // room for one.
    if (count > kReplyNames) count = kReplyNames;
    if (count > room) count = room;
    for (int32_t i = 0; i < count; ++i) {
        // Names sit in 256-byte slots from offset 48, so the third starts at 560. The bounded
        // length copes with a slot that has no terminator.
        const char* name = reinterpret_cast<const char*>(record.at(kNamesAt + kNameSize * i));
        const size_t length = strnlen(name, kReaderNameSize - 1);
        std::memcpy(table[i], name, length);
        table[i][length] = '\0';
    }
    return count;
}

}  // namespace skf
