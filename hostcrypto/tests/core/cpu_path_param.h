// Runs a test once per processor path this machine supports, with that path forced for the test.
#pragma once

#include <gtest/gtest.h>

#include "hostcrypto/cpu_path.h"

class ForcedCpuPath : public ::testing::TestWithParam<hostcrypto::cpu_path> {
protected:
    void SetUp() override {
        saved_ = hostcrypto::active_cpu_path();
        ASSERT_TRUE(hostcrypto::force_cpu_path(GetParam()));
        ASSERT_EQ(hostcrypto::active_cpu_path(), GetParam());
    }
    void TearDown() override { hostcrypto::force_cpu_path(saved_); }

private:
    hostcrypto::cpu_path saved_ = hostcrypto::cpu_path::generic;
};

#define INSTANTIATE_FOR_CPU_PATHS(suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(AllPaths, suite, ::testing::ValuesIn(hostcrypto::supported_cpu_paths()), \
                             [](const auto& info) { return std::string(hostcrypto::cpu_path_name(info.param)); })
