#include "matrix/power.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "matrix/inverse.h"
#include "matrix/matrix.h"
#include "matrix/product.h"
#include "matrix/rows.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace matpow {

namespace {

using rows::CopyRows;
using rows::RowBytes;
using rows::SameBits;
using rows::SetIdentity;

// One earlier power, kept to recognise a cycle of the powers longer than one step, at every
// dimension: a permutation or a sparse matrix makes even a large power step cheap, and a long
// exponent is then all steps. Taken after the three matrices only if the budget allows it,
// the fourth matrix's worth of memory; without it the powers still stop early at a fixed
// point.
//
// The two comparisons after each step stop at the first row that differs, and each first
// looks again at the row where it last found a difference: rows that changed from one power
// to the next tend to change at the next step too (the rows of a permutation's cycles, the
// last places still moving in converging powers), while the rows before them may well be
// equal for good (a permutation's fixed points). So a comparison that fails costs a row or
// so, even where the powers agree in all but their last rows; only a match, or a difference
// moving to other rows, reads both in full. That keeps the comparisons to a few per cent of
// even a skipping product's n² terms.
double* saved = nullptr;
std::size_t saved_bytes = 0;

// Where the comparisons with the previous power and with the saved one last met a difference.
std::int32_t last_difference_previous = 0;
std::int32_t last_difference_saved = 0;

const double* SavedRow(std::int32_t i, std::int32_t n) noexcept {
  return saved + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
}

// Whether x equals y bit for bit (+0.0 and -0.0 are different states, since later sums can
// tell them apart), `row` of y given by `y_row`, the look starting at row *last.
template <typename Row>
bool SameBitsFrom(const Matrix& x, Row y_row, std::int32_t* last) noexcept {
  const std::size_t bytes = RowBytes(x.n);
  if (*last < x.n && std::memcmp(x.rows[*last], y_row(*last), bytes) != 0) return false;
  for (std::int32_t i = 0; i < x.n; ++i) {
    if (std::memcmp(x.rows[i], y_row(i), bytes) != 0) {
      *last = i;
      return false;
    }
  }
  return true;
}

bool SameAsPrevious(const Matrix& x, const Matrix& previous) noexcept {
  return SameBitsFrom(
      x, [&previous](std::int32_t i) { return previous.rows[i]; }, &last_difference_previous);
}

bool SameAsSaved(const Matrix& x) noexcept {
  return SameBitsFrom(
      x, [&x](std::int32_t i) { return SavedRow(i, x.n); }, &last_difference_saved);
}

void SaveRows(void* context, std::int32_t r0, std::int32_t r1) {
  const Matrix& x = *static_cast<const Matrix*>(context);
  for (std::int32_t i = r0; i < r1; ++i)
    std::memcpy(saved + static_cast<std::size_t>(i) * x.n, x.rows[i], RowBytes(x.n));
}

// From this many elements on the copy is shared among the workers: the first one also takes
// the saved copy's pages from the system, which costs more than the copy, and between two
// products every other worker waits for it.
constexpr std::int64_t kSmallestSharedSave = std::int64_t{1} << 16;

void Save(const Matrix& x, PowerProducts& products) noexcept {
  products.ShareRows(SaveRows, const_cast<Matrix*>(&x), x.n, kSmallestSharedSave);
}

ProductAction product_action = nullptr;
std::int64_t products_done = 0;

// Before every product of a power: lets a harness count them.
inline void BeforeProduct() {
  if (product_action != nullptr) [[unlikely]]
    product_action(products_done++);
}

// One power step: B takes the previous power and C the cleared rows, then C := A · B.
// Exchanging the row tables gives the same bits as copying C into B element by element and
// clearing C; the product clears each row of C as it comes to it, where a skipping product's
// n² terms would otherwise cost little more than a separate pass clearing all of C.
void Step(PowerProducts& products) {
  BeforeProduct();
  std::swap(B.rows, C.rows);
  products.MultiplyCleared(A.rows, B.rows, C.rows, A.n);
}

// Up to this dimension a power step is a few dozen terms, and the x87 kernel's looks at the
// flags, the clearing of C and the calls cost more than the terms: the powers are formed in
// local arrays instead, each term tested as it is formed.
constexpr std::int32_t kLargestLocal = 4;

// A small square matrix in a local array, with its row table.
struct Local {
  double values[kLargestLocal * kLargestLocal];
  double* rows[kLargestLocal];
  std::int32_t n;

  explicit Local(std::int32_t size) : values(), rows(), n(size) {
    for (std::int32_t i = 0; i < n; ++i) rows[i] = values + static_cast<std::ptrdiff_t>(i) * n;
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  std::size_t Bytes() const { return sizeof(double) * static_cast<std::size_t>(n * n); }
  bool operator==(const Local& other) const {
    return std::memcmp(values, other.values, Bytes()) == 0;
  }
  void CopyFrom(const Local& other) { std::memcpy(values, other.values, Bytes()); }
};

// out := left · right, every element from +0.0 in the plain order, with the first fault raised.
void LocalProduct(const Local& left, const Local& right, Local& out) {
  BeforeProduct();
  MultiplyPlain(left.rows, right.rows, out.rows, left.n);
}

// The same powers as PositivePower below, with the same early finish, for n <= kLargestLocal
// and q >= 2; the saved copy is local too.
void LocalPower(std::int64_t q) {
  const std::int32_t n = A.n;
  Local a(n);
  for (std::int32_t i = 0; i < n; ++i) std::memcpy(a.rows[i], A.rows[i], RowBytes(n));
  Local first(n);
  Local second(n);
  Local saved_power(n);
  Local* power = &first;
  Local* next = &second;
  LocalProduct(a, a, *power);
  std::int64_t m = 2;
  std::int64_t saved_at = 2;
  saved_power.CopyFrom(*power);
  bool repeats = *power == a;
  while (m < q && !repeats) {
    LocalProduct(a, *power, *next);
    ++m;
    repeats = *next == *power;
    std::swap(power, next);
    if (repeats) break;
    if (*power == saved_power) {
      for (std::int64_t rest = (q - m) % (m - saved_at); rest > 0; --rest) {
        LocalProduct(a, *power, *next);
        std::swap(power, next);
      }
      break;
    }
    if (m == 2 * saved_at) {
      saved_power.CopyFrom(*power);
      saved_at = m;
    }
  }
  for (std::int32_t i = 0; i < n; ++i) std::memcpy(C.rows[i], power->rows[i], RowBytes(n));
}

// A to the power q >= 1, by q - 1 products, each multiplying by A from the left.
//
// A power step depends only on the bits of the previous power (A does not change), so once a
// power repeats an earlier one, every later power repeats too, and none of the steps between
// can fault a second time where it did not fault the first. The step sequence is therefore
// cut short when a power equals the one before it (a fixed point: every later power is the
// same), or, with the saved copy, when it equals the saved one: powers are saved at 1, 2, 4,
// 8, ... (Brent's method), so a cycle of any length is met before the save after next. From a
// match at distance L the powers repeat with period L, and only (q - m) mod L more steps are
// needed. A first fault still ends the run at the same term as the full sequence of steps.
void PositivePower(std::int64_t q, PowerProducts& products) {
  if (q == 1) {
    CopyRows(A, C);
    return;
  }
  if (A.n <= kLargestLocal) {
    LocalPower(q);
    return;
  }
  BeforeProduct();
  products.MultiplyCleared(A.rows, A.rows, C.rows, A.n);
  last_difference_previous = 0;
  last_difference_saved = 0;
  std::int64_t m = 2;  // C holds A to the power m
  if (m == q || SameBits(C, A)) return;
  std::int64_t saved_at = 0;
  if (saved != nullptr) {
    Save(C, products);
    saved_at = m;
  }
  while (m < q) {
    Step(products);
    ++m;
    if (SameAsPrevious(C, B)) return;
    if (saved_at == 0) continue;
    if (SameAsSaved(C)) {
      for (std::int64_t rest = (q - m) % (m - saved_at); rest > 0; --rest) Step(products);
      return;
    }
    if (m == 2 * saved_at) {
      Save(C, products);
      saved_at = m;
    }
  }
}

}  // namespace

namespace power {

void ReserveSavedPower(std::int32_t n, MemoryBudget& budget) noexcept {
  const std::size_t bytes = RowBytes(n) * static_cast<std::size_t>(n);
  if (!budget.Take(bytes)) return;
  saved = static_cast<double*>(platform::TakeZeroedPages(bytes));
  if (saved != nullptr) saved_bytes = bytes;
}

Pages SavedPowerPages() noexcept {
  return {saved, saved_bytes};
}

void ReleaseSavedPower() noexcept {
  platform::ReturnPages(saved, saved_bytes);
  saved = nullptr;
  saved_bytes = 0;
}

}  // namespace power

void SetProductAction(ProductAction action) noexcept {
  product_action = action;
  products_done = 0;
}

std::int64_t ProductCount(std::int32_t p) noexcept {
  // In 64 bits: -p does not fit in 32 for p = -2^31.
  const std::int64_t magnitude = p < 0 ? -static_cast<std::int64_t>(p) : p;
  return magnitude >= 2 ? magnitude - 1 : 0;
}

void FormPower(std::int32_t p) {
  if (A.n == 0) return;
  // The power writes nothing until it is formed: what the dialogue wrote is passed on first.
  platform::YieldToSystem();
  if (p == 0) {
    SetIdentity(C);
    return;
  }
  if (p < 0) {
    // The inverse is eliminated in B and C, then takes A's place as the left factor, so
    // that the negative powers are formed by the same products as the positive ones.
    CopyRows(A, B);
    SetIdentity(C);
    Invert(B.rows, C.rows, A.n);
    CopyRows(C, A);
  }
  // The products of this power, and the workers watching for the next step between steps.
  // After the last step, or after the fault that ends the power, they end: the results (or
  // the report) are written next, a read or write call for every 128 bytes, and in a process
  // of one thread the system takes no lock on the file's position for each of them.
  PowerProducts products;
  PositivePower(p < 0 ? -static_cast<std::int64_t>(p) : p, products);
}

}  // namespace matpow
