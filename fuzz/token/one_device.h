// A device list holding one transport, bound to the device proxy in place of the reader manager.
#pragma once

#include "skf/device/device_base.h"
#include "skf/device/device_discover.h"

namespace fuzz {

// A device list holding the one test transport.
class OneDevice final : public skf::device_discover {
 public:
  explicit OneDevice(skf::device_base* device) { node_.device = device; }
  skf::device_base* first(skf::device_node** iterator) override {
    *iterator = &node_;
    return node_.device;
  }
  skf::device_base* next(skf::device_node** iterator) override {
    *iterator = nullptr;
    return nullptr;
  }
  skf::device_base* device_of(skf::device_node* node) override { return node ? node->device : nullptr; }
  int32_t count() override { return 1; }

 private:
  skf::device_node node_;
};

}  // namespace fuzz
