#include "console/ten_power.h"

#include "console/ten_power_tables.h"
#include "errors/error_kinds.h"

namespace matpow {
namespace {

// x - x is 0 for every finite x and NaN for an infinity (or a NaN): a test of "finite" that
// needs no library call and no classification of the bits.
inline bool Finite(Extended x) {
  return x - x == Extended(0.0);
}

// The one failure point of the powers of ten, for every factor that overflows.
MATPOW_FAILURE_POINT void TenPowerOverflows() {
  RaiseOverflow();
}

// With the hardware exceptions masked, an overflowing product comes out infinite; the
// factors are finite, so that is the only way to get there from a finite v.
inline Extended Checked(Extended before, Extended after) {
  if (!Finite(after) && Finite(before)) [[unlikely]]
    TenPowerOverflows();
  return after;
}

}  // namespace

Extended TenPower(Extended v, std::int32_t e) {
  if (e == 0) return v;
  if (e >= 5120) return Extended::Infinity();
  if (e <= -5120) return Extended(0.0);
  const bool divide = e < 0;
  const std::int32_t m = divide ? -e : e;
  const Extended low = kTenPowerLow[m % 32];
  const std::int32_t middle = (m / 32) % 16;
  const std::int32_t high = m / 512;
  if (divide) {
    v /= low;
    if (middle != 0) v /= kTenPowerMiddle[middle - 1];
    if (high != 0) v /= kTenPowerHigh[high - 1];
    return v;
  }
  v = Checked(v, v * low);
  if (middle != 0) v = Checked(v, v * kTenPowerMiddle[middle - 1]);
  if (high != 0) v = Checked(v, v * kTenPowerHigh[high - 1]);
  return v;
}

}  // namespace matpow
