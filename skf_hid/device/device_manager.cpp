/*
 * Keeps the linked list of token devices and brings it in line with what discovery finds. An
 * enumeration lists the paths that fit the filter, marks known devices present or gone, and
 * appends a transport for each unknown path. Devices marked gone stay in the list, and their
 * pointers stay valid, until drop_removed or remove_device deletes them. The manager owns the
 * nodes and the devices. Its methods take no lock themselves, so callers must keep calls from
 * overlapping.
 */
#include "skf_hid/device/device_manager.h"

#include <cstring>

#include "skf_hid/device/device_filter.h"
#include "skf_hid/device/hid_transport_choice.h"
#include "skf_hid/device/protected_mode.h"
#include "skf_hid/transport/device_winhid_hs.h"
#include "skf_hid/transport/device_winrpc.h"
#include "skf_hid/transport/device_winscsi.h"

namespace skf {

device_manager& device_manager::instance() {
    // The instance is not deleted, so its destructor does not run at process exit and the devices
    // outlast other static objects.
    static device_manager* manager = new device_manager;
    return *manager;
}

device_manager::device_manager() { filter_copy_[0] = '\0'; }

device_manager::~device_manager() {
    while (head_) {
        device_node* node = head_;
        head_ = node->next;
        delete node->device;
        delete node;
    }
}

int32_t device_manager::list_devices(const char* filter, reader_name_list names) {
    device_filter_fields fields;
    if (!parse_filter(filter, &fields)) return 0;
    int32_t hid = 0;
    if (fields.hid_ids[0] != '\0') hid = hid_discover_.list(fields.hid_ids, names, kReaderNames);
    if (fields.product_word[0] == '\0') return hid;
    BOOL answer = protected_mode_;
    // A failed query keeps the mode known so far. create_transport chooses by the same flag, so it
    // has to be settled before new devices are added.
    if (is_protected_mode_process(&answer) >= 0) protected_mode_ = answer;
    // Protected-mode processes reach mass-storage tokens through the I/O broker.
    if (protected_mode_) return hid + rpc_discover_.list(fields.product_word, names + hid, kReaderNames - hid);
    // Storage paths follow the HID ones: after 3 HID names they start at names[3], with 3 fewer
    // places left.
    return hid + cdrom_discover_.list(fields.product_word, names + hid, kReaderNames - hid);
}

int32_t device_manager::refresh(const char* filter) {
    int32_t gone = 0, added = 0;
    // This is the number of paths just listed, which can be lower than count() because gone
    // devices are still in the list. Calling enumerate directly leaves it as it was.
    device_count_ = enumerate(&gone, &added, filter);
    return device_count_;
}

int32_t device_manager::enumerate(int32_t* gone, int32_t* added, const char* filter) {
    std::strncpy(filter_copy_, filter ? filter : "", sizeof(filter_copy_) - 1);
    filter_copy_[sizeof(filter_copy_) - 1] = '\0';
    reader_name_list names;
    std::memset(names, 0, sizeof(names));
    const int32_t listed = list_devices(filter_copy_, names);
    // Marking comes before adding, or a device made in this pass would go from new to present at
    // once. With A and B known and B and C listed, A is marked gone, B present and C new: gone 1,
    // added 1, result 2.
    const int32_t marked = mark_devices(names, listed);
    const int32_t created = add_new_devices(names, listed);
    if (gone) *gone = marked;
    if (added) *added = created;
    return listed;
}

int32_t device_manager::mark_devices(reader_name_list names, int32_t listed) {
    int32_t gone = 0;
    for (device_node* node = head_; node; node = node->next) {
        bool found = false;
        for (int32_t i = 0; i < listed && !found; ++i) found = std::strcmp(node->device->path(), names[i]) == 0;
        // A gone device is counted again at each pass until it is deleted, and becomes present
        // again if its path returns.
        node->device->set_state(found ? kDevPresent : kDevGone);
        if (!found) ++gone;
    }
    return gone;
}

int32_t device_manager::add_new_devices(reader_name_list names, int32_t listed) {
    int32_t created = 0;
    for (int32_t i = 0; i < listed; ++i) {
        // Looking up each name just before creating it means a path listed twice gives one device.
        if (find_by_path(names[i])) continue;
        create_transport(names[i])->set_state(kDevNew);
        ++created;
    }
    return created;
}

device_base* device_manager::find_by_path(const char* path) {
    for (device_node* node = head_; node; node = node->next)
        if (std::strcmp(node->device->path(), path) == 0) return node->device;
    return nullptr;
}

device_base* device_manager::create_transport(const char* path) {
    if (device_base* known = find_by_path(path)) return known;
    device_base* device;
    // The path decides, case-sensitively: "hid" anywhere in it means a HID transport; otherwise
    // the protected-mode flag picks between the two storage transports.
    if (std::strstr(path, "hid")) {
        device = create_hid_transport(path);
    } else if (protected_mode_) {
        device = new device_winrpc(path);
    } else {
        device = new device_winscsi(path);
    }
    append(device);
    return device;
}

// New nodes go to the tail, so the positions of the devices already listed do not shift.
void device_manager::append(device_base* device) {
    auto* node = new device_node;
    node->device = device;
    device_node** tail = &head_;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

device_base* device_manager::device_at(int32_t position) {
    if (position < 0 || position >= device_count_) return nullptr;
    device_node* node = head_;
    // The list can be shorter than device_count_ once devices were deleted, so the walk also stops
    // at its end and the answer is null.
    for (int32_t i = 0; node && i < position; ++i) node = node->next;
    return node ? node->device : nullptr;
}

int32_t device_manager::count() {
    int32_t n = 0;
    for (device_node* node = head_; node; node = node->next) ++n;
    return n;
}

device_base* device_manager::first(device_node** iterator) {
    if (iterator) *iterator = head_;
    return head_ ? head_->device : nullptr;
}

device_base* device_manager::next(device_node** iterator) {
    if (iterator == nullptr) return nullptr;
    // A null *iterator starts at the head. It is null again after the last device, so a caller
    // must stop at the first null answer. The node it points to must still be in the list.
    device_node* node = *iterator ? (*iterator)->next : head_;
    *iterator = node;
    return node ? node->device : nullptr;
}

device_base* device_manager::device_of(device_node* node) { return node ? node->device : nullptr; }

int32_t device_manager::drop_removed() {
    // link is the address of the pointer that leads to the node, so removing the head needs no
    // case of its own.
    device_node** link = &head_;
    while (*link) {
        device_node* node = *link;
        if (node->device->state() == kDevGone) {
            *link = node->next;
            delete node->device;
            delete node;
            link = &head_;  // the walk starts again at the head
        } else {
            link = &node->next;
        }
    }
    return 0;
}

device_base* device_manager::create_device(const char* path, uintptr_t handle) {
    if (path == nullptr) return nullptr;
    device_win_base* device;
    // No search by path is made, so each call appends a device of its own. Any path without
    // "usbstor" is taken as HID.
    if (std::strstr(path, "usbstor")) {
        device = new device_winscsi(path);
        device->adopt_handle(reinterpret_cast<HANDLE>(handle), true);
    } else {
        device = new device_winhid_hs(path);
        device->adopt_handle(reinterpret_cast<HANDLE>(handle), false);
    }
    append(device);
    return device;
}

int32_t device_manager::remove_device(device_node* node) {
    if (node == nullptr) return 1;
    // The node is sought by address and not read before it is found, so one that is not in the
    // list gives 1 and nothing is deleted.
    for (device_node** link = &head_; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            delete node->device;
            delete node;
            return 0;
        }
    }
    return 1;
}

}  // namespace skf
