#include "platform/posix/a64_instructions.h"

#include <cstring>

namespace matpow::platform {
namespace {

constexpr std::uint32_t Bits(std::uint32_t word, int high, int low) noexcept {
  return (word >> low) & ((std::uint32_t{1} << (high - low + 1)) - 1);
}

// The system registers and system instructions of the program's own level (EL0) all have
// op1 = 3; the others belong to EL1, EL2 or EL3.
constexpr std::uint32_t kEl0Op1 = 3;

constexpr std::uint32_t kEsrMagic = 0x45535201;
constexpr int kEsrClassShift = 26;
constexpr std::uint64_t kDataAbortLower = 0x24;  // a data abort taken from the program
constexpr std::uint64_t kDataAbortSame = 0x25;
constexpr std::uint64_t kWriteNotRead = std::uint64_t{1} << 6;

}  // namespace

bool A64WritesMemory(std::uint32_t op) noexcept {
  // DC ZVA (and the tagging DC GVA, DC GZVA: op2 3 and 4) zero a block of memory.
  if ((op & 0xFFFFFFE0) == 0xD50B7420 || (op & 0xFFFFFFE0) == 0xD50B7460 ||
      (op & 0xFFFFFFE0) == 0xD50B7480) {
    return true;
  }
  // The load and store group: op0 bit 27 set, bit 25 clear.
  if ((op & 0x0A000000) != 0x08000000) return false;
  const bool vector = Bits(op, 26, 26) != 0;
  switch (Bits(op, 29, 28)) {
    case 0b00:
      if (Bits(op, 29, 24) == 0b001000) {
        // Exclusive and ordered: o2 (23), L (22), o1 (21). CAS and CASP (o1 with o2, or o1
        // in a size below 64 bits without o2) read and write; the rest store when L is clear.
        const bool o2 = Bits(op, 23, 23) != 0;
        const bool o1 = Bits(op, 21, 21) != 0;
        if (o1 && (o2 || Bits(op, 31, 31) == 0)) return true;
        return Bits(op, 22, 22) == 0;
      }
      // The vector structure loads and stores (LD1..LD4, ST1..ST4, single or multiple): L.
      return Bits(op, 29, 24) >= 0b001100 && Bits(op, 29, 24) <= 0b001101 && Bits(op, 22, 22) == 0;
    case 0b01:
      // Bit 24 clear: the PC-relative literal loads. Set: the unscaled release and acquire
      // forms (STLUR, LDAPUR) and the tag stores, whose opc 00 stores.
      return Bits(op, 24, 24) != 0 && Bits(op, 23, 22) == 0b00;
    case 0b10:
      // Pairs: L.
      return Bits(op, 22, 22) == 0;
    default:
      break;
  }
  // Single registers. With bit 24 clear and bit 21 set, bits 11..10 tell the register-offset
  // form (10) from the atomic memory operations (00) and the authenticated loads (x1).
  if (Bits(op, 24, 24) == 0 && Bits(op, 21, 21) != 0) {
    const std::uint32_t form = Bits(op, 11, 10);
    if ((form & 1) != 0) return false;  // LDRAA, LDRAB
    if (form == 0b00) {
      // Every atomic writes, except LDAPR (o3 set, opc 100), a load.
      return !(Bits(op, 15, 15) != 0 && Bits(op, 14, 12) == 0b100);
    }
  }
  // opc: 00 stores; for vector registers 10 stores a 128-bit register as well.
  const std::uint32_t opc = Bits(op, 23, 22);
  return opc == 0b00 || (vector && opc == 0b10);
}

bool A64Privileged(std::uint32_t op) noexcept {
  // MRS and MSR of a system register, op0 2 or 3: op1 in bits 18..16.
  if ((op & 0xFFD00000) == 0xD5100000) return Bits(op, 18, 16) != kEl0Op1;
  // SYS and SYSL (cache, translation and TLB maintenance), op0 1.
  if ((op & 0xFFD80000) == 0xD5080000) return Bits(op, 18, 16) != kEl0Op1;
  // MSR of a processor state field (SPSel, PAN, UAO and the like).
  if ((op & 0xFFF8F01F) == 0xD500401F) return Bits(op, 18, 16) != kEl0Op1;
  // HVC and SMC.
  if ((op & 0xFFE0001F) == 0xD4000002 || (op & 0xFFE0001F) == 0xD4000003) return true;
  // ERET, ERETAA, ERETAB and DRPS.
  return op == 0xD69F03E0 || op == 0xD69F0BFF || op == 0xD69F0FFF || op == 0xD6BF03E0;
}

bool A64FaultSyndrome(const unsigned char* records, std::size_t size,
                      std::uint64_t* syndrome) noexcept {
  std::size_t at = 0;
  while (at + 8 <= size) {
    std::uint32_t magic;
    std::uint32_t length;
    std::memcpy(&magic, records + at, 4);
    std::memcpy(&length, records + at + 4, 4);
    // A record is 16-byte aligned in the frame, so its size is never below 8; a size that
    // leaves the area ends the search rather than reading past it.
    if (magic == 0 || length < 8 || length > size - at) return false;
    if (magic == kEsrMagic && length >= 16) {
      std::memcpy(syndrome, records + at + 8, 8);
      return true;
    }
    at += length;
  }
  return false;
}

bool A64SyndromeWrite(std::uint64_t syndrome) noexcept {
  const std::uint64_t exception_class = syndrome >> kEsrClassShift;
  return (exception_class == kDataAbortLower || exception_class == kDataAbortSame) &&
         (syndrome & kWriteNotRead) != 0;
}

}  // namespace matpow::platform
