// What a product kernel is, below every kernel and the list of them (kernel_list.h): the rows
// it forms and their arguments, the state it keeps from one call to the next, the fault it
// returns, and the terms of its lane sets that the tests hold to the extended term.
#pragma once

#include <cstdint>
#include <span>

#include "matrix/product_fault.h"

namespace matpow::kernels {

// One thread's memory of how the fused terms went: after a row block that handed its terms
// over to the extended term, the next `blocks_left` blocks go there directly, `run` doubling
// after each further hand-over up to a limit. Owned by the caller, one per thread; it decides
// only the speed, never the bits.
struct HandOver {
  std::int32_t blocks_left = 0;
  std::int32_t run = 0;
};

// The smallest unit of a shared product, which the units shrink to at its end, and the
// granularity of every unit's first row: a multiple of each kernel's block of rows.
inline constexpr std::int32_t kSmallestUnitRows = 4;
// Rows per unit of a shared product, for the x87 kernels, the skipping ones, and the fused
// ones up to the dimension where they go through the right factor in panels.
inline constexpr std::int32_t kSharedRows = 16;

// Rows r0..r1-1 of the product into `out` (+0.0 there beforehand), every element taking its
// terms in ascending k; the first fault of these rows in the plain order. r0 a multiple of
// kSmallestUnitRows.
using RowRange = ProductFault (*)(const double* const* left, const double* const* right,
                                  double* const* out, std::int32_t n, std::int32_t r0,
                                  std::int32_t r1, HandOver& hand_over) noexcept;

// One term of each of kLanesTested adjacent columns as a fused kernel forms it by one set of
// lane operations: out[l] := the term a × x[l] + c[l] rounded as the plain loops round it.
// Returns the lanes (bit l for lane l) that took the extended term.
inline constexpr int kLanesTested = 8;
using LaneTerms = std::uint32_t (*)(double a, const double* x, const double* c,
                                    double* out) noexcept;
struct LaneSet {
  const char* name;  // letters and digits only: it names test cases
  LaneTerms terms;
  bool (*available)() noexcept;
};

// What a kernel of the list is made of, each under the kernel's name: its dense and skipping
// rows, the rows per unit of its dense shared product, whether this processor and system run
// it, and its lane sets (none for a kernel whose every term is the extended term). Defined
// by the kernel's file (fused_kernel.h's MATPOW_FUSED_KERNEL), declared by the list.
#define MATPOW_KERNEL_PARTS(Name)                                                               \
  ProductFault Name##Rows(const double* const* left, const double* const* right,                \
                          double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1, \
                          HandOver& hand_over) noexcept;                                        \
  ProductFault Name##SkippingRows(const double* const* left, const double* const* right,        \
                                  double* const* out, std::int32_t n, std::int32_t r0,          \
                                  std::int32_t r1, HandOver& hand_over) noexcept;               \
  std::int32_t Name##UnitRows(std::int32_t n) noexcept;                                         \
  bool Name##Available() noexcept;                                                              \
  std::span<const LaneSet> Name##LaneSets() noexcept;

}  // namespace matpow::kernels
