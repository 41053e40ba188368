/*
 * Manages an application's containers: creation appends to the list, removal unlinks and deletes,
 * and destruction destroys what is left.
 */
#include "skf/objects/gm_sc_app.h"

#include "skf/objects/name_copy.h"

namespace skf {

gm_sc_app::gm_sc_app(uint32_t app_id_, const char* name_) : app_id(app_id_) {
    copy_name(name, sizeof(name), name_);
    finish(kKindApplication);
}

gm_sc_app::~gm_sc_app() { containers.destroy_all(); }

gm_sc_cont* gm_sc_app::add_container(uint32_t cont_id, const char* name_) {
    gm_sc_cont* cont = new gm_sc_cont(cont_id, name_);
    containers.append(cont);
    return cont;
}

void gm_sc_app::remove_container(gm_sc_cont* container) {
    if (containers.remove(container) == 0) delete container;
}

// The search restarts at the head because the node just found may be gone after removal. The name
// is read again after a delete, so it must not point into a container being removed.
void gm_sc_app::remove_containers_named(const char* name_) {
    while (gm_sc_cont* c = find_container_named(name_)) remove_container(c);
}

gm_sc_cont* gm_sc_app::find_container_named(const char* name_) {
    for (vl_node* n = containers.head(); n; n = n->next) {
        auto* c = static_cast<gm_sc_cont*>(n->payload);
        if (same_name(c->name, name_)) return c;
    }
    return nullptr;
}

}  // namespace skf
