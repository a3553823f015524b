#include "matrix/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "errors/error_kinds.h"
#include "matrix/matrix.h"
#include "matrix/matrix_test_support.h"
#include "platform/child_process.h"

namespace matpow::testing {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

TEST(UsableBytes, KeepsSlackForTheRestOfTheRun) {
  EXPECT_EQ(UsableBytes(0), 0u);
  EXPECT_EQ(UsableBytes(64 * kMiB), 0u);
  EXPECT_EQ(UsableBytes(1024 * kMiB), 1024 * kMiB - 64 * kMiB - 32 * kMiB);
  EXPECT_EQ(UsableBytes(MemoryBudget::kUnlimited), MemoryBudget::kUnlimited);
}

TEST(MemoryBudget, TakesOnlyBlocksThatFit) {
  MemoryBudget budget(Footprint(100) + Footprint(200));
  EXPECT_TRUE(budget.Take(100));
  EXPECT_FALSE(budget.Take(300));  // refused whole, nothing taken
  EXPECT_TRUE(budget.Take(200));
  EXPECT_EQ(budget.Remaining(), 0u);
  EXPECT_FALSE(budget.Take(0));
  // Large blocks cost whole pages.
  EXPECT_EQ(Footprint(1 << 20), (1u << 20) + 4096);
}

// 24 · n² bytes, about 960 GB: far beyond the machine, reported while the matrices are
// created instead of by the kernel killing the process later.
TEST_F(MatricesTest, DimensionBeyondTheMachineIsOutOfMemory) {
  EXPECT_THROW(CreateMatrices(200000), EOutOfMemory);
}

#if !defined(MATPOW_SANITIZED)
// Runs `body` in a child process under an address-space limit of 512 MiB (the sanitizer
// reserves far more than that for itself); the child's exit status is body's result.
int UnderAddressSpaceLimit(int (*body)()) {
  return platform::RunUnderAddressSpaceLimit(512 * kMiB, body);
}

class AddressSpaceLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::CanLimitAddressSpace()) {
      GTEST_SKIP() << "a process's own address-space limit takes no effect here (as under qemu)";
    }
  }
};

// 0: EOutOfMemory; 1: the matrices were made; 2: another failure.
int CreateTooLarge() {
  InstallErrorKinds();
  try {
    CreateMatrices(10000);  // 2.4 GB
  } catch (const EOutOfMemory&) {
    return 0;
  } catch (...) {
    return 2;
  }
  return 1;
}

TEST_F(AddressSpaceLimit, IsAccountedWhenTheMatricesAreCreated) {
  EXPECT_EQ(UnderAddressSpaceLimit([] { return CreateTooLarge(); }), 0);
}

// Every row of `m` exists, each after the one before it.
bool AllRows(const Matrix& m) {
  for (std::int32_t i = 0; i < m.n; ++i) {
    if (m.rows[i] == nullptr || (i > 0 && m.rows[i] <= m.rows[i - 1])) return false;
  }
  return true;
}

// Without the accounting, the system's own refusal is EOutOfMemory as well. Each matrix takes
// 200 MB of the 512 MiB limit, so A and B are made in full and C, asked for last, is refused
// whole, with nothing of it left behind. What was made is then released.
TEST_F(AddressSpaceLimit, SystemRefusalIsOutOfMemoryAfterTheMatricesBefore) {
  EXPECT_EQ(UnderAddressSpaceLimit([] {
              InstallErrorKinds();
              MemoryBudget unlimited(MemoryBudget::kUnlimited);
              constexpr std::int32_t n = 5000;
              try {
                CreateMatrices(n, unlimited);
                return 1;
              } catch (const EOutOfMemory&) {
              } catch (...) {
                return 2;
              }
              if (A.n != n || B.n != n || !AllRows(A) || !AllRows(B)) return 3;
              if (C.n != 0 || C.rows != nullptr) return 4;
              ReleaseMatrices();
              ReleaseMatrices();
              return A.rows == nullptr && B.rows == nullptr ? 0 : 6;
            }),
            0);
}

TEST_F(AddressSpaceLimit, LeavesRoomForWhatStillFits) {
  EXPECT_EQ(UnderAddressSpaceLimit([] {
              InstallErrorKinds();
              const MemoryBudget budget = MemoryBudget::FromSystem();
              if (budget.Remaining() >= 512 * kMiB) return 3;
              try {
                CreateMatrices(1000);  // 24 MB
              } catch (...) {
                return 2;
              }
              return 0;
            }),
            0);
}
#endif

}  // namespace
}  // namespace matpow::testing
