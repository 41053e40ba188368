// One node of the reader manager's device list.
#pragma once

namespace skf {

class device_base;

struct device_node {
    device_base* device = nullptr;
    device_node* next = nullptr;
};

}  // namespace skf
