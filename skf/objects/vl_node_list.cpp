/*
 * Keeps handle objects in insertion order on a singly linked list and walks them with one cursor
 * held in the list itself. Removal by object and by value both end in unlink, which repairs the
 * links and the cursor. The ownership flag decides whether a payload goes with its node;
 * remove_by_value and destroy_all delete payloads whatever the flag says.
 */
#include "skf/objects/vl_node_list.h"

namespace skf {

vl_node_list::~vl_node_list() { clear(); }

int vl_node_list::append(gm_handle* object) {
    vl_node* node = new vl_node;
    node->payload = object;
    if (head_ == nullptr) {
        head_ = node;
        return 1;
    }
    int n = 1;
    vl_node* tail = head_;
    for (; tail->next; tail = tail->next) ++n;
    tail->next = node;
    return n + 1;
}

void vl_node_list::unlink(vl_node* node, vl_node* prev) {
    if (prev)
        prev->next = node->next;
    else
        head_ = node->next;
    // Stepping the cursor back lets next() go on with the node after the removed one; when the
    // head is removed, the cursor becomes null and next() starts at the new head.
    if (cursor_ == node) cursor_ = prev;
    if (owns_) delete node->payload;
    delete node;
}

int vl_node_list::remove(gm_handle* object) {
    vl_node* prev = nullptr;
    for (vl_node* n = head_; n; prev = n, n = n->next)
        if (n->payload == object) {
            unlink(n, prev);
            return 0;
        }
    return 1;
}

int vl_node_list::count() const {
    int n = 0;
    for (vl_node* p = head_; p; p = p->next) ++n;
    return n;
}

void vl_node_list::clear() {
    while (head_) {
        vl_node* n = head_;
        head_ = n->next;
        if (owns_) delete n->payload;
        delete n;
    }
    cursor_ = nullptr;
}

gm_handle* vl_node_list::first() {
    cursor_ = head_;
    return cursor_ ? cursor_->payload : nullptr;
}

gm_handle* vl_node_list::next() {
    // A null cursor means the start, so a call after the end was reported begins again at the
    // head.
    cursor_ = cursor_ ? cursor_->next : head_;
    return cursor_ ? cursor_->payload : nullptr;
}

gm_handle* vl_node_list::find_value(uint32_t value) const {
    for (vl_node* n = head_; n; n = n->next)
        if (n->payload && n->payload->value == value) return n->payload;
    return nullptr;
}

uint32_t vl_node_list::remove_by_value(uint32_t value) {
    if (head_ == nullptr) return 0;
    vl_node* prev = nullptr;
    for (vl_node* n = head_; n; prev = n, n = n->next)
        if (n->payload && n->payload->value == value) {
            gm_handle* object = n->payload;
            // Emptying the node first keeps unlink in an owning list from deleting the object,
            // which is deleted once below.
            n->payload = nullptr;
            unlink(n, prev);
            delete object;
            return 0;
        }
    return 0x0A000001;
}

void vl_node_list::forget() {
    head_ = nullptr;
    cursor_ = nullptr;
}

void vl_node_list::destroy_all() {
    for (vl_node* n = head_; n; n = n->next) {
        delete n->payload;
        // clear() would otherwise delete the payload a second time in an owning list.
        n->payload = nullptr;
    }
    clear();
}

}  // namespace skf
