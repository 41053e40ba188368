// A test suite base with one pcscd holding the basic token in the reader's first slot for the
// whole suite.
#pragma once

#include <gtest/gtest.h>

#include "testing/pcsc/SimTokenReader.h"

namespace forktest {

template <class Base>
class BasicTokenSuite : public Base {
protected:
    static void SetUpTestSuite() {
        reader_ = new pcsc_harness::SimTokenReader;
        reader_->token(0).load_profile(BASIC_PROFILE_PATH);
        ASSERT_NO_THROW(reader_->start());
        ASSERT_TRUE(reader_->insert(0));
    }
    static void TearDownTestSuite() {
        delete reader_;
        reader_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(reader_, nullptr) << "pcscd did not start"; }

    static inline pcsc_harness::SimTokenReader* reader_ = nullptr;
};

}  // namespace forktest
