#include "matrix/power.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "matrix/inverse.h"
#include "matrix/matrix.h"
#include "matrix/product.h"
#include "matrix/rows.h"
#include "platform/progress.h"
#include "platform/threads.h"

namespace matpow {

namespace {

using rows::CopyRows;
using rows::RowBytes;
using rows::SameBits;
using rows::SetIdentity;

ProductAction product_action = nullptr;
std::int64_t products_done = 0;

// Before every product of a power: lets a harness count them.
inline void BeforeProduct() {
  if (product_action != nullptr) [[unlikely]]
    product_action(products_done++);
}

// A to the power q >= 2, by products each multiplying the previous power by A from the left,
// in `powers`: the local arrays of a small matrix, or the matrices.
//
// A power step depends only on the bits of the previous power (A does not change), so once a
// power repeats an earlier one, every later power repeats too, and none of the steps between
// can fault a second time where it did not fault the first. The steps are therefore cut short
// when a power equals the one before it (a fixed point: every later power is the same), or
// when it equals the saved one. Powers are saved at 2, 4, 8, ... wherever there is room for
// one (Brent's method): once the saved power lies in the repeating part and its distance to
// the next save is at least the period L, the powers after it meet it again at distance L,
// before the next save. From a match at distance L the powers repeat with period L, and only
// (q - m) mod L more steps are needed. So no more than the q - 1 products are formed, and a
// first fault still ends the run at the same term as the full sequence of steps.
//
// Powers: Square() forms A · A; Step() the next power, the current one becoming the previous;
// SquareIsEntered(), SameAsPrevious() and SameAsSaved() compare the current power bit for bit
// (+0.0 and -0.0 are different states, since later sums can tell them apart);
// HasRoomToSave(), and Save() the current power.
//
// The host is told of the products as they go (platform::TellProgress), at every
// Powers::kProgressStride-th power: a small matrix's product takes less time than the telling.
template <typename Powers>
void SearchedPower(Powers& powers, std::int64_t q) {
  platform::TellProgress(0, q - 1);
  powers.Square();
  std::int64_t m = 2;  // the current power is A to the power m
  if (m == q || powers.SquareIsEntered()) return;
  std::int64_t saved_at = 0;  // none saved
  if (powers.HasRoomToSave()) {
    powers.Save();
    saved_at = m;
  }
  while (m < q) {
    if (m % Powers::kProgressStride == 0) platform::TellProgress(m - 1, q - 1);
    powers.Step();
    ++m;
    if (powers.SameAsPrevious()) return;
    if (saved_at == 0) continue;
    if (powers.SameAsSaved()) {
      for (std::int64_t rest = (q - m) % (m - saved_at); rest > 0; --rest) powers.Step();
      return;
    }
    if (m == 2 * saved_at) {
      powers.Save();
      saved_at = m;
    }
  }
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

// The powers of A, n <= kLargestLocal, in local arrays, the saved one too.
class LocalPowers {
 public:
  static constexpr std::int64_t kProgressStride = 1024;

  LocalPowers() : entered_(A.n), first_(A.n), second_(A.n), saved_(A.n) {
    for (std::int32_t i = 0; i < A.n; ++i) std::memcpy(entered_.rows[i], A.rows[i], RowBytes(A.n));
  }
  LocalPowers(const LocalPowers&) = delete;
  LocalPowers& operator=(const LocalPowers&) = delete;

  void Square() { Product(entered_, entered_, *power_); }
  void Step() {
    Product(entered_, *power_, *previous_);
    std::swap(power_, previous_);
  }
  bool SquareIsEntered() const { return *power_ == entered_; }
  bool SameAsPrevious() const { return *power_ == *previous_; }
  bool SameAsSaved() const { return *power_ == saved_; }
  static constexpr bool HasRoomToSave() { return true; }
  void Save() { saved_.CopyFrom(*power_); }

  // C := the current power.
  void Finish() const {
    for (std::int32_t i = 0; i < A.n; ++i) std::memcpy(C.rows[i], power_->rows[i], RowBytes(A.n));
  }

 private:
  static void Product(const Local& left, const Local& right, Local& out) {
    BeforeProduct();
    MultiplyPlain(left.rows, right.rows, out.rows, left.n);
  }

  Local entered_;
  Local first_;
  Local second_;
  Local saved_;
  Local* power_ = &first_;
  Local* previous_ = &second_;
};

// Whether x equals y bit for bit, `row` of y given by `y_row`, the look starting at row
// *last.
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

const double* SavedRow(std::int32_t i, std::int32_t n) noexcept {
  return saved_power + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
}

void SaveRows(void* context, std::int32_t r0, std::int32_t r1) {
  const Matrix& x = *static_cast<const Matrix*>(context);
  for (std::int32_t i = r0; i < r1; ++i) {
    std::memcpy(saved_power + static_cast<std::size_t>(i) * x.n, x.rows[i], RowBytes(x.n));
  }
}

// From this many elements on the copy is shared among the workers: the first one also takes
// the saved copy's pages from the system, which costs more than the copy, and between two
// products every other worker waits for it.
constexpr std::int64_t kSmallestSharedSave = std::int64_t{1} << 16;

// The powers of A in the matrices: C the current power, B the previous one, and the saved one
// in the saved power's room, where CreateMatrices found room for it. A permutation or a
// sparse matrix makes even a large power step cheap, and a long exponent is then all steps.
//
// The two comparisons after each step stop at the first row that differs, and each first
// looks again at the row where it last found a difference: rows that changed from one power
// to the next tend to change at the next step too (the rows of a permutation's cycles, the
// last places still moving in converging powers), while the rows before them may well be
// equal for good (a permutation's fixed points). So a comparison that fails costs a row or
// so, even where the powers agree in all but their last rows; only a match, or a difference
// moving to other rows, reads both in full. That keeps the comparisons to a few per cent of
// even a skipping product's n² terms.
class MatrixPowers {
 public:
  static constexpr std::int64_t kProgressStride = 1;

  explicit MatrixPowers(PowerProducts& products) : products_(products) {}
  MatrixPowers(const MatrixPowers&) = delete;
  MatrixPowers& operator=(const MatrixPowers&) = delete;

  void Square() {
    BeforeProduct();
    products_.MultiplyCleared(A.rows, A.rows, C.rows, A.n);
  }
  // B takes the previous power and C the cleared rows, then C := A · B. Exchanging the row
  // tables gives the same bits as copying C into B element by element and clearing C; the
  // product clears each row of C as it comes to it, where a skipping product's n² terms
  // would otherwise cost little more than a separate pass clearing all of C.
  void Step() {
    BeforeProduct();
    std::swap(B.rows, C.rows);
    products_.MultiplyCleared(A.rows, B.rows, C.rows, A.n);
  }
  bool SquareIsEntered() const { return SameBits(C, A); }
  bool SameAsPrevious() {
    return SameBitsFrom(
        C, [](std::int32_t i) { return B.rows[i]; }, &last_difference_previous_);
  }
  bool SameAsSaved() {
    return SameBitsFrom(
        C, [](std::int32_t i) { return SavedRow(i, C.n); }, &last_difference_saved_);
  }
  static bool HasRoomToSave() { return saved_power != nullptr; }
  void Save() { products_.ShareRows(SaveRows, &C, C.n, kSmallestSharedSave); }

 private:
  PowerProducts& products_;
  // Where the comparisons with the previous power and with the saved one last met a
  // difference.
  std::int32_t last_difference_previous_ = 0;
  std::int32_t last_difference_saved_ = 0;
};

// A to the power q >= 1, by q - 1 products at most.
void PositivePower(std::int64_t q, PowerProducts& products) {
  if (q == 1) {
    CopyRows(A, C);
    return;
  }
  if (A.n <= kLargestLocal) {
    LocalPowers powers;
    SearchedPower(powers, q);
    powers.Finish();
    return;
  }
  MatrixPowers powers(products);
  SearchedPower(powers, q);
}

}  // namespace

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
  // The workers watch for the next step rather than sleep between steps. After the last step,
  // or after the fault that ends the power, they end with `products`: the results (or the
  // report) are written next, a read or write call for every 128 bytes, and in a process of
  // one thread the system takes no lock on the file's position for each of them.
  PowerProducts products;
  PositivePower(p < 0 ? -static_cast<std::int64_t>(p) : p, products);
}

}  // namespace matpow
