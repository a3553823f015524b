// The rows module (matpow_rows.wasm): the build's kernels of the list alone, for the host's workers
// that share the large products of the WebAssembly build. A WebAssembly module has no threads, so
// each worker of the host (the page's web workers, the node runner's worker threads) runs a
// module of its own: it holds the left factor once, takes each product's right factor, forms
// the rows it is given and answers with them and their first fault. The module imports
// nothing and needs no Asyncify: nothing in it waits. Its interface is in
// platform/wasm/host_contract.md ("The rows module").
#include <cstddef>
#include <cstdint>

#include "matrix/blocked_passes.h"
#include "matrix/kernel_list.h"
#include "matrix/product_fault.h"

namespace {

using matpow::ProductFault;

constexpr std::size_t kPageBytes = 65536;
// Every block starts on a cache line: the kernels' loads of a row do not straddle one more
// line than they need to.
constexpr std::size_t kAlign = 64;

// Where the host finds the module's blocks for the dimension it prepared. The addresses are
// of linear memory; 0 before the first preparation, or after one that could not get memory.
struct Layout {
  std::uint32_t left;   // n × n doubles, row by row: the left factor, written once
  std::uint32_t right;  // n × n doubles, row by row: each product's right factor
  std::uint32_t out;    // most_rows × n doubles: the rows formed, from the first asked for
  std::int32_t n;
  std::int32_t most_rows;
};

// The answer of a formed range: the first fault in the plain order, kind 0 when none, 1 an
// overflow, 2 an invalid operation; 3 when the range was not one the preparation allows.
struct Found {
  std::int32_t kind;
  std::int32_t i;
  std::int32_t j;
  std::int32_t k;
};

Layout layout;
Found found;
// The row tables the kernels take: n entries each, the out table's entries of a range set
// to the out block at each call. They live in linear memory past the blocks.
const double** left_rows = nullptr;
const double** right_rows = nullptr;
double** out_rows = nullptr;
matpow::kernels::HandOver hand_over;  // decides only the speed, kept from one range to the next

extern "C" unsigned char __heap_base;

std::size_t Aligned(std::size_t address) {
  return (address + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

// Lays out the blocks for dimension n, at most most_rows rows a range, growing the memory as
// needed (the blocks of an earlier, smaller preparation are reused); gives the address of the
// layout, or 0 when the memory cannot grow so far (the layout is then all 0).
extern "C" [[clang::export_name("rows_prepare")]] std::uint32_t RowsPrepare(
    std::int32_t n, std::int32_t most_rows) {
  layout = {};
  if (n <= 0 || most_rows <= 0 || most_rows > n) return 0;
  const std::size_t square = sizeof(double) * static_cast<std::size_t>(n) * n;
  const std::size_t range = sizeof(double) * static_cast<std::size_t>(most_rows) * n;
  const std::size_t table = sizeof(void*) * static_cast<std::size_t>(n);
  // In 64 bits: the sum overflows 32 for the largest dimensions.
  const std::uint64_t base = Aligned(reinterpret_cast<std::uintptr_t>(&__heap_base));
  const std::uint64_t end = base + 2 * (std::uint64_t{square} + kAlign) + range + kAlign +
                            3 * (std::uint64_t{table} + kAlign);
  if (end > (std::uint64_t{1} << 32)) return 0;
  const std::uint64_t have = __builtin_wasm_memory_size(0) * std::uint64_t{kPageBytes};
  if (end > have) {
    const auto pages = static_cast<std::size_t>((end - have + kPageBytes - 1) / kPageBytes);
    if (__builtin_wasm_memory_grow(0, pages) == static_cast<std::size_t>(-1)) return 0;
  }
  std::size_t at = static_cast<std::size_t>(base);
  const auto take = [&at](std::size_t bytes) {
    const std::size_t start = at;
    at = Aligned(at + bytes);
    return start;
  };
  const std::size_t left = take(square);
  const std::size_t right = take(square);
  const std::size_t out = take(range);
  left_rows = reinterpret_cast<const double**>(take(table));
  right_rows = reinterpret_cast<const double**>(take(table));
  out_rows = reinterpret_cast<double**>(take(table));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::size_t row = sizeof(double) * static_cast<std::size_t>(i) * n;
    left_rows[i] = reinterpret_cast<const double*>(left + row);
    right_rows[i] = reinterpret_cast<const double*>(right + row);
    out_rows[i] = nullptr;
  }
  hand_over = {};
  layout = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right),
            static_cast<std::uint32_t>(out), n, most_rows};
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&layout));
}

// Rows r0..r1-1 of left · right into the out block (row r0 first, every element from +0.0),
// by the skipping kernel when `skipping` is 1 (the caller has found the skip exact for these
// two factors), else by the dense one; gives the address of the first fault found. r0 is a
// multiple of 4 and r1 - r0 at most most_rows. The rows after a faulting one are left partly
// formed: they no longer matter.
extern "C" [[clang::export_name("rows_form")]] std::uint32_t RowsForm(std::int32_t r0,
                                                                      std::int32_t r1,
                                                                      std::int32_t skipping) {
  const std::int32_t n = layout.n;
  found = {0, -1, -1, -1};
  if (n == 0 || r0 < 0 || r0 > r1 || r1 > n || r1 - r0 > layout.most_rows) {
    found.kind = 3;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&found));
  }
  for (std::int32_t i = r0; i < r1; ++i) {
    out_rows[i] = reinterpret_cast<double*>(layout.out) + static_cast<std::size_t>(i - r0) * n;
  }
  matpow::blocks::ClearRows(out_rows, n, r0, r1);
  using matpow::kernels::Terms;
  const matpow::kernels::Kernel& kernel = *matpow::kernels::FindKernel(
      matpow::kernels::Role::kBaseline, skipping != 0 ? Terms::kSkipping : Terms::kDense);
  const ProductFault fault = kernel.rows(left_rows, right_rows, out_rows, n, r0, r1, hand_over);
  if (fault.kind != ProductFault::Kind::kNone) {
    found = {fault.kind == ProductFault::Kind::kOverflow ? 1 : 2, fault.i, fault.j, fault.k};
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&found));
}
