// The choice of the kernel for each product, and what it learns on the way: which kernels a
// product may take (from the kernel list), whether the left factor is sparse enough and the
// skip exact for the two factors, which of the baseline kernel and its contenders is fastest
// on this machine (raced on the first products of a dimension), and each worker's
// hand-overs. One planner serves the products of one power (PowerProducts holds it), so
// that nothing a power learned reaches the next; the tests and the benchmarks make their
// own.
#pragma once

#include <cstdint>
#include <span>

#include "matrix/kernel_list.h"
#include "matrix/product_fault.h"
#include "matrix/product_threads.h"

namespace matpow::plan {

// Whether a product is shared among the workers only where it has work enough for them, or
// among all of them whatever its size (for the tests of the shared products).
enum class Sharing : std::uint8_t { kBySize, kAlways };

// Whether the terms of zero left elements are left out where the left factor is sparse
// enough and the skip exact, or always formed (for the benchmarks of the dense kernels).
enum class ZeroTerms : std::uint8_t { kSkippedWhereExact, kFormed };

struct Options {
  Sharing sharing = Sharing::kBySize;
  ZeroTerms zero_terms = ZeroTerms::kSkippedWhereExact;
};

// Products of at least this many terms are shared among the workers. Measured with the
// workers spinning between products, as in a power (bench/kernels_bench, the sharing
// crossover, AVX-512 kernel, 8 processors): at n = 32, 32,768 terms, all of them took 1.07
// of one's time; from n = 40 on, 0.6 to 0.7 of it. The threshold keeps a factor of two above
// that, n = 51 on, since where other programs hold the processors a worker's wake costs
// more; below it the calling thread forms the product alone.
// A WebAssembly module's host forms the rows in workers that hold copies of the factors, and
// the right factor goes to each of them, rows come back, by messages, each waiting for its
// thread to be run: a product costs the host a copy of the right factor for each worker and
// a few messages each way, so its products are shared from n = 128 on (2^21 terms, some 8 ms
// alone), and the host itself keeps to the module alone where that is faster.
#if defined(__wasm__)
inline constexpr std::int64_t kSmallestSharedTerms = std::int64_t{1} << 21;
#else
inline constexpr std::int64_t kSmallestSharedTerms = std::int64_t{1} << 17;
#endif

// The smallest dimension that the contenders take.
inline constexpr std::int32_t kSmallestContendedProduct = 8;

// The contenders of the list for one kind of product that a planner races, at most.
inline constexpr int kMostContenders = 2;

class Planner {
 public:
  // The kernels from `list` (the build's, or the tests' own): for each kind of product the
  // first available baseline and up to kMostContenders available contenders, in its order.
  explicit Planner(Options options = {},
                   std::span<const kernels::Kernel> list = kernels::AllKernels()) noexcept;

  // left · right into `out`, by the kernel this planner chooses, the first fault returned.
  // On a fault the rows before the faulting one hold their final values, the faulting row is
  // cut short at the faulting term, and the rows after it are partly formed, untouched or
  // (kCleared) still what they held. `out` must be distinct from both factors; the two
  // factors may be the same matrix. Whichever kernel forms which rows, the bits and the
  // fault are those of the plain loops.
  ProductFault Multiply(const double* const* left, const double* const* right, double* const* out,
                        std::int32_t n, kernels::OutRows out_rows) noexcept;

  // For the tests: what the planner has learned so far, which a new planner has not.
  struct Learned {
    std::int32_t raced_dimension[2];     // dense, skipping; 0 before any race
    std::int32_t kernels_timed[2];       // the contenders, then the baseline
    std::int64_t hand_over_memory;       // what the workers' hand-overs remember, summed
    const kernels::Kernel* last_kernel;  // the kernel that formed the last rows, if any
    bool operator==(const Learned&) const = default;
  };
  Learned WhatItLearned() const noexcept;

 private:
  // The kernels of one kind of product: its baseline and its contenders.
  struct Entrants {
    const kernels::Kernel* baseline = nullptr;
    const kernels::Kernel* contenders[kMostContenders] = {};
    int contender_count = 0;
  };
  // The kernel for a product, the terms it will form, and the kernels the race runs.
  struct Choice {
    const kernels::Kernel* kernel;
    const Entrants* entrants;
    int contender_count;  // 0 where this product takes none
    std::int64_t terms;
    kernels::Terms kind;
  };
  // The seconds a term of each kernel took on products of one dimension: the contenders in
  // their order are timed first, each over a whole product, then the baseline on a slice.
  struct Race {
    std::int32_t n = 0;
    double contender_seconds[kMostContenders] = {};
    double baseline_seconds = 0.0;
    int timed = 0;
  };

  Choice Choose(const double* const* left, const double* const* right, std::int32_t n) noexcept;
  bool Skips(const double* const* left, const double* const* right, std::int32_t n,
             std::int64_t* left_nonzeros) noexcept;
  std::int32_t ThreadsFor(const Choice& choice) noexcept;
  Race* RaceFor(const Choice& choice, std::int32_t n) noexcept;
  static const kernels::Kernel& Decided(const Race& race, const Choice& choice) noexcept;
  ProductFault Form(const kernels::Kernel& kernel, const Choice& choice,
                    const kernels::Operands& product, kernels::OutRows out_rows, std::int32_t r0,
                    std::int32_t r1, std::int32_t unit_rows) noexcept;

  Options options_;
  Entrants entrants_[2];  // dense, skipping
  Race races_[2];         // dense, skipping
  const kernels::Kernel* last_kernel_ = nullptr;
  kernels::HandOvers hand_overs_{};
};

}  // namespace matpow::plan
