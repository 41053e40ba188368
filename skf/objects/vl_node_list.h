// Singly linked list of handle objects with an iteration cursor.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"

namespace skf {

struct vl_node {
    virtual ~vl_node() = default;
    vl_node* next = nullptr;
    gm_handle* payload = nullptr;
};

class vl_node_list {
public:
    // An owning list deletes a payload together with its node (remove, clear); the object model's
    // lists do not own their payloads and delete them only through the destroy operations.
    explicit vl_node_list(bool owns_payloads = false) : owns_(owns_payloads) {}
    virtual ~vl_node_list();
    vl_node_list(const vl_node_list&) = delete;
    vl_node_list& operator=(const vl_node_list&) = delete;

    // 1 when the list was empty, else the new number of nodes.
    int append(gm_handle* object);
    // 0 found (node unlinked and deleted), 1 not found.
    int remove(gm_handle* object);
    int count() const;
    void clear();

    gm_handle* first();
    gm_handle* next();
    vl_node* head() const { return head_; }

    // The first object with this handle value, or null.
    gm_handle* find_value(uint32_t value) const;
    // Destroys the first object with the value and unlinks it: 0 done or empty list,
    // 0x0A000001 when the list is not empty and no object has the value.
    uint32_t remove_by_value(uint32_t value);
    // Destroys every object, then clears.
    void destroy_all();
    // Drops every node without reading or freeing it (a fork child's copy of its parent's list).
    void forget();

private:
    void unlink(vl_node* node, vl_node* prev);

    vl_node* head_ = nullptr;
    vl_node* cursor_ = nullptr;
    bool owns_;
};

}  // namespace skf
