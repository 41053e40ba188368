// Application object (kind 6): owns its containers.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"
#include "skf/objects/gm_sc_cont.h"
#include "skf/objects/vl_node_list.h"

namespace skf {

class gm_sc_app : public gm_handle {
public:
    // The name is copied with at most 31 characters.
    gm_sc_app(uint32_t app_id, const char* name);
    ~gm_sc_app() override;

    gm_sc_cont* add_container(uint32_t cont_id, const char* name);
    void remove_container(gm_sc_cont* container);
    void remove_containers_named(const char* name);
    gm_sc_cont* find_container_named(const char* name);

    char name[32];
    uint32_t app_id;
    vl_node_list containers;
};

}  // namespace skf
