/*
 * Checks how the device filter and the OEM name are replaced, kept and cut to length, and how the
 * reader name word follows from the filter. Both texts are shared by the whole process, so the
 * fixture restores the load values around each test.
 */
#include "skf/frame/enum_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class EnumStrings : public ::testing::Test {
protected:
    void SetUp() override { skf::set_enum_device_string(skf::kLoadDeviceFilter, skf::kLoadOemName); }
    void TearDown() override { SetUp(); }
};

TEST_F(EnumStrings, NullOrEmptyArgumentsLeaveTheirValue) {
    EXPECT_EQ(skf::set_enum_device_string(nullptr, "oemx"), 0u);
    EXPECT_STREQ(skf::device_filter_string(), skf::kLoadDeviceFilter);
    EXPECT_STREQ(skf::oem_name_word(), "oemx");
    EXPECT_EQ(skf::set_enum_device_string("", ""), 0u);
    EXPECT_STREQ(skf::device_filter_string(), skf::kLoadDeviceFilter);
    EXPECT_STREQ(skf::oem_name_word(), "oemx");
}

TEST_F(EnumStrings, LongTextsStayTerminated) {
    const std::string filter(2000, 'f'), oem(200, 'o');
    skf::set_enum_device_string(filter.c_str(), oem.c_str());
    // The filter keeps 1023 characters and the OEM name 63.
    EXPECT_EQ(std::string(skf::device_filter_string()), filter.substr(0, 1023));
    EXPECT_EQ(std::string(skf::oem_name_word()), oem.substr(0, 63));
    // One character over the limit, the smallest length that must be cut.
    const std::string exact(1024, 'g');
    skf::set_enum_device_string(exact.c_str(), nullptr);
    EXPECT_EQ(std::string(skf::device_filter_string()).size(), 1023u);
}

TEST_F(EnumStrings, ReaderNameWord) {
    char word[64];
    // The result is the length without the terminator.
    EXPECT_EQ(skf::reader_name_word(word, sizeof(word)), 5u);
    EXPECT_STREQ(word, "BrioC");
    skf::set_enum_device_string("nocomma", nullptr);
    skf::reader_name_word(word, sizeof(word));
    // A filter without a comma is taken whole.
    EXPECT_STREQ(word, "nocomma");
}

}  // namespace
