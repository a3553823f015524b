// The product by ranges of rows: what one worker forms of a product, by one kernel, and the
// look at the two factors that tells whether the zero terms may be skipped.
#pragma once

#include <cstdint>

#include "extended/extended.h"
#include "matrix/kernel.h"
#include "matrix/product_fault.h"

namespace matpow {
// Whether this processor runs the portable kernel: always in a build without the x87, where
// it is the kernel for every processor; in a build with the x87, where the tests and the
// benchmarks hold it to the x87, on processors with AVX2 and FMA.
bool PortableAvailable() noexcept;

// Whether this processor and system run the AVX-512 kernel (AVX-512 F, DQ and VL, and FMA).
// Only in a build with the x87, whose list alone has the kernel.
bool Avx512Available() noexcept;
}  // namespace matpow

namespace matpow::kernels {

// The x87 kernel: rows in blocks of four sharing each loaded element of the right factor,
// every term the extended term (on the x87 where the build has one).
ProductFault X87(const double* const* left, const double* const* right, double* const* out,
                 std::int32_t n, std::int32_t r0, std::int32_t r1, HandOver& hand_over) noexcept;
// Only where PortableAvailable().
ProductFault Portable(const double* const* left, const double* const* right, double* const* out,
                      std::int32_t n, std::int32_t r0, std::int32_t r1,
                      HandOver& hand_over) noexcept;
// Only where Avx512Available().
ProductFault Avx512(const double* const* left, const double* const* right, double* const* out,
                    std::int32_t n, std::int32_t r0, std::int32_t r1, HandOver& hand_over) noexcept;

// The same with the terms of a zero left element left out, which is exact only where
// ZeroTermsSkippable holds for the two factors (zero_terms.md beside this file).
ProductFault SkippingX87(const double* const* left, const double* const* right, double* const* out,
                         std::int32_t n, std::int32_t r0, std::int32_t r1,
                         HandOver& hand_over) noexcept;
ProductFault SkippingPortable(const double* const* left, const double* const* right,
                              double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                              HandOver& hand_over) noexcept;
// Only where Avx512Available().
ProductFault SkippingAvx512(const double* const* left, const double* const* right,
                            double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1,
                            HandOver& hand_over) noexcept;

// Rows r0..r1-1 of `out` set to +0.0.
void ClearRows(double* const* out, std::int32_t n, std::int32_t r0, std::int32_t r1) noexcept;

// What the skip needs to know of the two factors.
struct Shape {
  std::int64_t left_nonzeros = 0;
  double smallest_left = 0.0;   // the smallest nonzero |left|, 0 if none
  double smallest_right = 0.0;  // the smallest nonzero finite |right|, 0 if none
  bool right_finite = true;     // no infinity (nor NaN) in the right factor
};

// Rows r0..r1-1 of both factors folded into `shape`.
void AddToShape(const double* const* left, const double* const* right, std::int32_t n,
                std::int32_t r0, std::int32_t r1, Shape& shape) noexcept;

// Whether skipping the zero terms gives the bits and the first fault of every term formed:
// the right factor is finite and every product of nonzero elements is at least 2^-1011.
bool ZeroTermsSkippable(const Shape& shape) noexcept;

// The smallest rounded product of two nonzero elements for which the skip is exact.
inline constexpr Extended kSmallestSkippableProduct = Extended::FromParts(1, -1011);

// The skipping kernels are used where at most one element of the left factor in
// DensestSkipped(n) is nonzero, and from dimension 16 on. Measured on both kernels: at half
// the elements nonzero they take 0.6 to 0.7 of the dense kernels' time from n = 32 on, but
// at n = 16 only below about a third; below 16 the look at the two factors costs more than
// the terms it saves.
inline constexpr std::int32_t kSmallestSkippingProduct = 16;
inline constexpr std::int64_t DensestSkipped(std::int32_t n) {
  return n < 32 ? 4 : 2;
}
// Rows of the left factor looked at before the whole of both factors is.
inline constexpr std::int32_t kSampledRows = 32;

// Rows per unit of a shared product, for the x87 kernels and the AVX-512 ones up to the
// dimension where the AVX-512 kernel goes through the right factor in panels.
inline constexpr std::int32_t kSharedRows = 16;
// The smallest unit of a shared product, which the units shrink to at its end, and the
// granularity of every unit's first row: a multiple of each kernel's block of rows.
inline constexpr std::int32_t kSmallestUnitRows = 4;
std::int32_t Avx512UnitRows(std::int32_t n) noexcept;
std::int32_t PortableUnitRows(std::int32_t n) noexcept;

// Whether the left factor is sparse enough for the skipping kernels to gain.
bool SparseEnough(const Shape& shape, std::int32_t n) noexcept;

// From a few rows of the left factor: whether it may be sparse enough, so that dense factors
// are not looked at in full.
bool MaySkip(const double* const* left, std::int32_t n) noexcept;

}  // namespace matpow::kernels
