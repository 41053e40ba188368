/*
 * Keeps a linked list of reader devices in step with the readers PC/SC reports. An enumeration
 * filters the reader names, marks the known devices present or gone, then appends devices for
 * names not yet in the list. Gone devices stay allocated until drop_removed() or remove_device()
 * frees them, so callers can still report them. Separate passes ask PC/SC whether a reader holds a
 * token and correct the states by the answer. The list has no lock of its own, so calls that
 * change it must not overlap with others.
 */
#include "skf/device/device_sc_manager.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/pcsc.h"
#include "skf/device/device_winscard.h"

namespace skf {
namespace {

void copy_text(char* out, size_t size, const char* text) {
    // strncpy writes no zero when the text fills the space, so the last byte is set by hand.
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

const char* skip_blanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

}  // namespace

device_sc_manager& device_sc_manager::instance() {
    // Never deleted, so the destructor does not run at process exit and the devices stay valid
    // until the end.
    static device_sc_manager* manager = new device_sc_manager;
    return *manager;
}

device_sc_manager::device_sc_manager() { filter_copy_[0] = '\0'; }

device_sc_manager::~device_sc_manager() {
    while (head_) {
        device_node* node = head_;
        head_ = node->next;
        delete node->device;
        delete node;
    }
}

// "Abc,Def, x,y" gives word "Abc", second "Def" and rest "x"; what follows the third token is
// dropped. Runs of commas count as one, so no token is empty.
int32_t device_sc_manager::split_filter(const char* filter, char word[256], char second[256], char rest[1024]) {
    std::vector<std::string> tokens;
    std::string text(filter ? filter : "");
    if (text.size() > 1023) text.resize(1023);
    size_t pos = 0;
    while (pos <= text.size() && tokens.size() < 3) {
        size_t start = text.find_first_not_of(',', pos);
        if (start == std::string::npos) break;
        if (tokens.size() == 2) {  // the rest, as strtok's third call with "," would cut it
            size_t end = text.find(',', start);
            tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            break;
        }
        size_t end = text.find(',', start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Without a further comma, pos goes past the size and ends the loop.
        pos = end == std::string::npos ? text.size() + 1 : end + 1;
    }
    word[0] = second[0] = rest[0] = '\0';
    if (tokens.empty()) return 1;
    copy_text(word, 256, tokens[0].c_str());
    if (tokens.size() < 2) return 2;
    copy_text(second, 256, tokens[1].c_str());
    if (tokens.size() < 3) return 0;
    copy_text(rest, 1024, skip_blanks(tokens[2].c_str()));
    // Source and target overlap, hence memmove; the added 1 carries the final zero along.
    std::memmove(word, skip_blanks(word), std::strlen(skip_blanks(word)) + 1);
    std::memmove(second, skip_blanks(second), std::strlen(skip_blanks(second)) + 1);
    return 0;
}

// A failed context or listing, or a list longer than the local buffer, counts as no readers, and
// enumerate() then marks the named devices gone.
int32_t device_sc_manager::list_readers(const char* word, reader_name_list names) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    char readers[1024];
    DWORD length = sizeof(readers);
    LONG rv = SCardListReadersA(context, nullptr, readers, &length);
    int32_t count = 0;
    if (rv == SCARD_S_SUCCESS && length > 0 && length <= sizeof(readers)) {
        readers[sizeof(readers) - 1] = '\0';
        // The names follow one another, each with its zero, and an empty name ends the list; the
        // length check is a second stop.
        for (const char* name = readers; *name && name < readers + length; name += std::strlen(name) + 1) {
            if (std::strstr(name, word) == nullptr) continue;
            if (count == kReaderNames) break;  // no room for more
            copy_text(names[count++], kReaderNameSize, name);
        }
    }
    SCardReleaseContext(context);
    return count;
}

int32_t device_sc_manager::list_devices(const char* filter, reader_name_list names) {
    char word[256], second[256], rest[1024];
    if (split_filter(filter, word, second, rest) != 0) return 0;
    // The filter " ,a,b" leaves an empty word once blanks are skipped, and strstr would find that
    // in every reader name.
    if (word[0] == '\0') return 0;
    return list_readers(word, names);
}

int32_t device_sc_manager::refresh(const char* filter) {
    int32_t gone = 0, added = 0;
    // Only a refresh updates listed_count_, the bound of device_at(); a direct call of enumerate()
    // leaves it alone.
    listed_count_ = enumerate(&gone, &added, filter);
    return listed_count_;
}

device_base* device_sc_manager::find_by_path(const char* name) {
    for (device_node* node = head_; node; node = node->next) {
        const char* path = node->device->path();
        if (path && std::strcmp(path, name) == 0) return node->device;
    }
    return nullptr;
}

void device_sc_manager::append(device_base* device) {
    device_node* node = new device_node;
    node->device = device;
    // Walking the links rather than the nodes lets an empty list need no special case. Devices
    // stay in the order they were added, which device_at() relies on.
    device_node** tail = &head_;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

device_base* device_sc_manager::find_or_create(const char* name) {
    if (device_base* device = find_by_path(name)) return device;
    device_base* device = new device_winscard(name);
    append(device);
    return device;
}

// Compares against all kReaderNames entries, so unused ones must be zeroed beforehand. Every state
// is overwritten: a new device becomes present on its second listing, and one still waiting to be
// dropped is counted as gone again.
int32_t device_sc_manager::mark_listed(reader_name_list names) {
    int32_t gone = 0;
    for (device_node* node = head_; node; node = node->next) {
        const char* path = node->device->path();
        bool listed = false;
        for (int i = 0; i < kReaderNames && path; ++i)
            if (std::strcmp(path, names[i]) == 0) listed = true;
        if (listed) {
            node->device->set_state(kDevPresent);
        } else {
            node->device->set_state(kDevGone);
            ++gone;
        }
    }
    return gone;
}

int32_t device_sc_manager::add_new(reader_name_list names, int32_t listed) {
    int32_t added = 0;
    for (int32_t i = 0; i < listed; ++i) {
        // Also catches a name that occurs twice in this listing, as the first one is in the list
        // by then.
        if (find_by_path(names[i])) continue;
        find_or_create(names[i])->set_state(kDevNew);
        ++added;
    }
    return added;
}

int32_t device_sc_manager::enumerate(int32_t* gone, int32_t* added, const char* filter) {
    copy_text(filter_copy_, sizeof(filter_copy_), filter ? filter : "");
    static_assert(sizeof(reader_name_list) == kReaderNames * kReaderNameSize, "reader name list");
    reader_name_list names;
    std::memset(names, 0, sizeof(names));
    int32_t listed = list_devices(filter_copy_, names);
    // Marking comes before adding, or new devices would turn present at once. With A and B known
    // and readers B and C listed, A becomes gone, B present and C new: gone 1, added 1, result 2.
    int32_t gone_count = mark_listed(names);
    int32_t added_count = add_new(names, listed);
    if (gone) *gone = gone_count;
    if (added) *added = added_count;
    return listed;
}

device_base* device_sc_manager::device_at(int32_t position) {
    // The bound is the count of the last refresh, while the walk below steps over each node, gone
    // ones included.
    if (position < 0 || position >= listed_count_) return nullptr;
    device_node* node = head_;
    for (int32_t i = 0; node && i < position; ++i) node = node->next;
    return node ? node->device : nullptr;
}

int32_t device_sc_manager::count() {
    int32_t n = 0;
    for (device_node* node = head_; node; node = node->next) ++n;
    return n;
}

device_base* device_sc_manager::first(device_node** iterator) {
    if (head_ == nullptr) return nullptr;
    *iterator = head_;
    return head_->device;
}

device_base* device_sc_manager::next(device_node** iterator) {
    // A null iterator starts the walk. At the end the iterator stays on the last node, so a later
    // call finds devices appended since. Its node must not have been removed in between.
    if (*iterator == nullptr) return first(iterator);
    device_node* node = (*iterator)->next;
    if (node == nullptr) return nullptr;
    *iterator = node;
    return node->device;
}

device_base* device_sc_manager::device_of(device_node* node) { return node ? node->device : nullptr; }

int32_t device_sc_manager::drop_removed() {
    for (;;) {
        // Each removal restarts from the head until no gone device is left. Deleting a device
        // closes its connection, so pointers and iterators to it must not be used afterwards.
        device_node** link = &head_;
        while (*link && (*link)->device->state() != kDevGone) link = &(*link)->next;
        if (*link == nullptr) return 0;
        device_node* node = *link;
        *link = node->next;
        delete node->device;
        delete node;
    }
}

int32_t device_sc_manager::mark_present_where(bool (*pick)(const device_winscard&), bool holds_token, int32_t state) {
    std::vector<device_winscard*> present;
    std::vector<SCARD_READERSTATEA> states;
    for (device_node* node = head_; node; node = node->next) {
        auto* device = dynamic_cast<device_winscard*>(node->device);
        // New and gone devices keep their state; only present ones are looked at.
        if (device == nullptr || device->state() != kDevPresent || device->path() == nullptr) continue;
        if (!pick(*device)) continue;
        SCARD_READERSTATEA entry{};
        entry.szReader = device->path();
        // An unaware state and the zero timeout below make PC/SC report the current state at once
        // instead of waiting for a change.
        entry.dwCurrentState = SCARD_STATE_UNAWARE;
        present.push_back(device);
        states.push_back(entry);
    }
    if (present.empty()) return 0;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    LONG rv = SCardGetStatusChangeA(context, 0, states.data(), static_cast<DWORD>(states.size()));
    SCardReleaseContext(context);
    if (rv != SCARD_S_SUCCESS) return 0;
    int32_t marked = 0;
    for (size_t i = 0; i < present.size(); ++i) {
        // present and states share their indexes. With holds_token false, an occupied reader is
        // skipped and an empty one is marked.
        if (((states[i].dwEventState & SCARD_STATE_PRESENT) != 0) != holds_token) continue;
        present[i]->set_state(state);
        ++marked;
    }
    return marked;
}

void device_sc_manager::forget_parent_devices() {
    // Nothing is deleted, since a device's destructor would disconnect a card handle that came
    // from the parent.
    head_ = nullptr;
    listed_count_ = 0;
}

int32_t device_sc_manager::mark_emptied() {
    // Asks for seated() rather than card(), because close() clears the card handle but leaves the
    // seated mark.
    return mark_present_where([](const device_winscard& device) { return device.seated(); }, false, kDevGone);
}

int32_t device_sc_manager::mark_filled() {
    return mark_present_where([](const device_winscard& device) { return device.card() == 0; }, true, kDevNew);
}

std::vector<std::string> device_sc_manager::token_readers() {
    std::vector<std::string> readers;
    for (device_node* node = head_; node; node = node->next) {
        auto* device = dynamic_cast<device_winscard*>(node->device);
        if (device == nullptr || device->state() == kDevGone || !device->seated() || device->path() == nullptr)
            continue;
        // Names are copied, so the result stays valid after the devices are deleted.
        readers.emplace_back(device->path());
    }
    return readers;
}

device_base* device_sc_manager::create_device(const char* reader_name, uintptr_t card_handle) {
    // The device takes the card handle over and disconnects it when closed. Unlike
    // find_or_create(), this does not look for a device of the same name.
    device_base* device = new device_winscard(reader_name, static_cast<SCARDHANDLE>(card_handle));
    append(device);
    return device;
}

int32_t device_sc_manager::remove_device(device_node* node) {
    if (node == nullptr) return 1;
    for (device_node** link = &head_; *link; link = &(*link)->next) {
        // The node is compared by address and not read until found, so one that already left the
        // list just gives 1.
        if (*link != node) continue;
        *link = node->next;
        delete node->device;
        delete node;
        return 0;
    }
    return 1;
}

}  // namespace skf
