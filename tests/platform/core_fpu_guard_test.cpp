// qp::FpuGuard: denormal results and inputs flush to zero inside the guard,
// and the caller's mode comes back afterwards, also through an exception.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "platform/fpu_guard.h"

namespace {

// volatile: computed at run time under the current mode, never folded.
double product(double a, double b) {
    volatile double x = a, y = b;
    return x * y;
}

constexpr double kTiny = 1e-300;      // times 1e-10: a denormal result
constexpr double kDenormal = 1e-310;  // a denormal input

TEST(FpuGuard, FlushesDenormalsAndRestoresTheMode) {
    if (qp::FpuGuard::kFlushBits == 0) GTEST_SKIP() << "no flush-to-zero control on this processor";
    ASSERT_NE(product(kTiny, 1e-10), 0.0);
    ASSERT_FALSE(qp::FpuGuard::flushing());
    // Read after the denormal arithmetic: it sets sticky status flags that
    // the guard saves and restores with the rest of the register.
    std::uint64_t outside = qp::FpuGuard::read();
    {
        qp::FpuGuard guard;
        EXPECT_TRUE(qp::FpuGuard::flushing());
        EXPECT_EQ(product(kTiny, 1e-10), 0.0);   // flush-to-zero
        EXPECT_EQ(product(kDenormal, 1.0), 0.0);  // denormals-are-zero (x86)
        {
            qp::FpuGuard nested;
            EXPECT_TRUE(qp::FpuGuard::flushing());
        }
        EXPECT_TRUE(qp::FpuGuard::flushing());  // the inner guard restored the outer mode
    }
    EXPECT_EQ(qp::FpuGuard::read(), outside);
    EXPECT_NE(product(kTiny, 1e-10), 0.0);

    outside = qp::FpuGuard::read();
    try {
        qp::FpuGuard guard;
        throw std::runtime_error("processing failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(qp::FpuGuard::read(), outside);
}

}  // namespace
