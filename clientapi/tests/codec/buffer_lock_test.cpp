/*
 * Tests a recursive lock with its scope guard, and a growable byte buffer. The lock test nests
 * guards on one thread and then lets two threads compete for a shared counter. The buffer tests
 * carry one object through successive calls, so each expectation depends on the contents left by
 * the steps before it.
 */
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/SmartBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

TEST(QivoCritical, RecursiveAndExclusive)
{
    CQivoCritical lock;
    long counter = 0;
    {
        CAttachCritical outer(&lock);
        CAttachCritical inner(&lock);  // same thread: no block
        ++counter;
    }
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CAttachCritical guard(&lock);
            CAttachCritical again(&lock);
            // Reading and writing in separate steps makes a lost update likely if the lock fails
            // to exclude; the expected total is 1 + 2 * 20000.
            long v = counter;
            counter = v + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40001);
}

TEST(SmartBuffer, AllocAppendAssign)
{
    CSmartBuffer empty(0);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetSize(), 0);

    CSmartBuffer buf;
    const BYTE data[] = {1, 2, 3, 4, 5};
    BYTE* p = buf.Append(data, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(buf.GetSize(), 5);
    EXPECT_EQ(memcmp(p, data, 5), 0);
    // A null source or zero length leaves the block and its size unchanged and returns the current
    // pointer.
    EXPECT_EQ(buf.Append(nullptr, 3), p);
    EXPECT_EQ(buf.Append(data, 0), p);
    EXPECT_EQ(buf.GetSize(), 5);
    buf.Append(data, 2);
    EXPECT_EQ(buf.GetSize(), 7);
    EXPECT_EQ(buf.GetBuffer()[6], 2);

    BYTE* own = buf.GetBuffer();
    EXPECT_EQ(buf.Assign(own, 7), own);
    EXPECT_EQ(buf.GetSize(), 7);
    // The source overlaps the block being replaced, so its bytes 3, 4, 5 must survive the
    // reassignment.
    buf.Assign(own + 2, 3);  // tail of the own block
    ASSERT_EQ(buf.GetSize(), 3);
    EXPECT_EQ(buf.GetBuffer()[0], 3);
    EXPECT_EQ(buf.GetBuffer()[2], 5);

    p = buf.ReAlloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 3);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(buf.ReAlloc(0), nullptr);
    EXPECT_EQ(buf.GetSize(), 0);

    CSmartBuffer zeroed(16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeroed.GetBuffer()[i], 0);
    const CSmartBuffer& cref = zeroed;
    EXPECT_EQ(cref.GetBuffer(), zeroed.GetBuffer());
}

TEST(SmartBuffer, CopyTo)
{
    CSmartBuffer buf;
    const BYTE data[] = {9, 8, 7, 6};
    buf.Assign(data, 4);
    BYTE out[8] = {};
    // The count is capped at the 4 bytes held, whatever capacity is claimed.
    EXPECT_EQ(buf.CopyTo(out, 100), 4);
    EXPECT_EQ(memcmp(out, data, 4), 0);
    EXPECT_EQ(buf.CopyTo(out, 2), 2);
    EXPECT_EQ(buf.CopyTo(nullptr, 2), 0);
    // A destination inside the buffer's own block is refused with 0.
    EXPECT_EQ(buf.CopyTo(buf.GetBuffer() + 1, 2), 0);
    CSmartBuffer empty;
    EXPECT_EQ(empty.CopyTo(out, 2), 0);
}

}  // namespace
