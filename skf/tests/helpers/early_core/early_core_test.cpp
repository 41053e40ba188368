// Behaviour of the earlier core build (SKF_EARLY_CORE) where it differs from the PC/SC library.
#include <gtest/gtest.h>

#include "skf/frame/named_mutex.h"
#include "skf/frame/sar_error.h"
#include "skf/frame/skf_types.h"

namespace {

TEST(EarlyCore, UnlistedStatusWordsGiveSarFail) {
    EXPECT_EQ(skf::sw_to_sar(0x9000), SAR_OK);
    EXPECT_EQ(skf::sw_to_sar(0x6982), SAR_USER_NOT_LOGGED_IN);
    for (uint32_t sw : {0x8001u, 0x8003u, 0x8005u, 0x6F00u, 0x63C2u, 0x6A9Eu}) EXPECT_EQ(skf::sw_to_sar(sw), SAR_FAIL) << sw;
}

TEST(EarlyCore, MutexDefaultsWithoutRetryOrPause) {
    skf::named_mutex_options o = skf::named_mutex_get_options();
    EXPECT_FALSE(o.retry_without_attributes);
    EXPECT_EQ(o.sleep_after_lock_ms, 0u);
}

}  // namespace
