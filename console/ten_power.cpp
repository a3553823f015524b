#include "console/ten_power.h"

#include <limits>

#include "console/ten_power_tables.h"
#include "errors/error_kinds.h"

namespace matpow {
namespace {

// x - x is 0 for every finite x and NaN for an infinity (or a NaN): a test of "finite" that
// needs no library call and no classification of the bits.
inline bool Finite(long double x) {
  return x - x == 0.0L;
}

// The one failure point of the powers of ten, for every factor that overflows.
MATPOW_FAILURE_POINT void TenPowerOverflows() {
  RaiseOverflow();
}

// With the hardware exceptions masked, an overflowing product comes out infinite; the
// factors are finite, so that is the only way to get there from a finite v.
inline long double Checked(long double before, long double after) {
  if (!Finite(after) && Finite(before)) [[unlikely]]
    TenPowerOverflows();
  return after;
}

}  // namespace

long double TenPower(long double v, std::int32_t e) {
  if (e == 0) return v;
  if (e >= 5120) return std::numeric_limits<long double>::infinity();
  if (e <= -5120) return 0.0L;
  const bool divide = e < 0;
  const std::int32_t m = divide ? -e : e;
  const long double low = kTenPowerLow[m % 32];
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
