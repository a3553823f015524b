#include "platform/posix/a64_instructions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace matpow::platform {
namespace {

struct Instruction {
  std::uint32_t word;  // as the assembler gives it
  const char* text;
};

// Every addressing form and register class of the loads, with the prefetch and the
// authenticated loads: none writes.
constexpr Instruction kReads[] = {
    {0xF9400020, "ldr x0, [x1]"},
    {0xB9400420, "ldr w0, [x1, #4]"},
    {0x39400020, "ldrb w0, [x1]"},
    {0x39800020, "ldrsb x0, [x1]"},
    {0xB8A27820, "ldrsw x0, [x1, x2, lsl #2]"},
    {0xF85F8020, "ldur x0, [x1, #-8]"},
    {0xF8408420, "ldr x0, [x1], #8"},
    {0xF8408C20, "ldr x0, [x1, #8]!"},
    {0x3DC00020, "ldr q0, [x1]"},
    {0xFD400020, "ldr d0, [x1]"},
    {0x3D400020, "ldr b0, [x1]"},
    {0xF9800020, "prfm pldl1keep, [x1]"},
    {0x58000000, "ldr x0, <literal>"},
    {0x9C000000, "ldr q0, <literal>"},
    {0x98000000, "ldrsw x0, <literal>"},
    {0xA9400440, "ldp x0, x1, [x2]"},
    {0xAD400440, "ldp q0, q1, [x2]"},
    {0x69400440, "ldpsw x0, x1, [x2]"},
    {0xA8400440, "ldnp x0, x1, [x2]"},
    {0xC85F7C20, "ldxr x0, [x1]"},
    {0x885FFC20, "ldaxr w0, [x1]"},
    {0xC8DFFC20, "ldar x0, [x1]"},
    {0xC87F0440, "ldxp x0, x1, [x2]"},
    {0x4C407020, "ld1 {v0.16b}, [x1]"},
    {0x0D400C20, "ld1 {v0.b}[3], [x1]"},
    {0x4D40C820, "ld1r {v0.4s}, [x1]"},
    {0x4CDF0820, "ld4 {v0.4s-v3.4s}, [x1], #64"},
    {0xF8BFC020, "ldapr x0, [x1]"},
    {0xD95F8020, "ldapur x0, [x1, #-8]"},
    {0xF8200420, "ldraa x0, [x1]"},
    // Instructions that touch no data memory, or only maintain a cache.
    {0xD503201F, "nop"},
    {0x8B020020, "add x0, x1, x2"},
    {0x1E620820, "fmul d0, d1, d2"},
    {0xD50B7E20, "dc civac, x0"},
    {0x00000000, "udf #0"},
};

// The stores in the same forms, the exclusive and release stores, the atomic
// read-modify-writes and the cache zeroing: each writes.
constexpr Instruction kWrites[] = {
    {0xF9000020, "str x0, [x1]"},
    {0xB9000420, "str w0, [x1, #4]"},
    {0x39000020, "strb w0, [x1]"},
    {0x78226820, "strh w0, [x1, x2]"},
    {0xF81F8020, "stur x0, [x1, #-8]"},
    {0xF8008420, "str x0, [x1], #8"},
    {0xF81F0FE0, "str x0, [sp, #-16]!"},
    {0x3D800020, "str q0, [x1]"},
    {0xFD000020, "str d0, [x1]"},
    {0x3D000020, "str b0, [x1]"},
    {0xA9BF7BFD, "stp x29, x30, [sp, #-16]!"},
    {0xAD000440, "stp q0, q1, [x2]"},
    {0xA8000440, "stnp x0, x1, [x2]"},
    {0xC8027C20, "stxr w2, x0, [x1]"},
    {0xC89FFC20, "stlr x0, [x1]"},
    {0xC8238440, "stlxp w3, x0, x1, [x2]"},
    {0x4C007020, "st1 {v0.16b}, [x1]"},
    {0x0D000C20, "st1 {v0.b}[3], [x1]"},
    {0x4C9F0820, "st4 {v0.4s-v3.4s}, [x1], #64"},
    {0xD91F8020, "stlur x0, [x1, #-8]"},
    {0xC8A07C41, "cas x0, x1, [x2]"},
    {0x48207C82, "casp x0, x1, x2, x3, [x4]"},
    {0xF8208041, "swp x0, x1, [x2]"},
    {0xF8200041, "ldadd x0, x1, [x2]"},
    {0xF820005F, "stadd x0, [x2]"},
    {0xB8E03041, "ldsetal w0, w1, [x2]"},
    {0xD9200820, "stg x0, [x1]"},
    {0xD50B7420, "dc zva, x0"},
};

TEST(A64Instructions, LoadsDoNotWriteMemory) {
  for (const Instruction& i : kReads) EXPECT_FALSE(A64WritesMemory(i.word)) << i.text;
}

TEST(A64Instructions, StoresAndReadModifyWritesWriteMemory) {
  for (const Instruction& i : kWrites) EXPECT_TRUE(A64WritesMemory(i.word)) << i.text;
}

// The registers and instructions of the kernel (EL1), the hypervisor (EL2) and the secure
// monitor (EL3), the calls to the last two and the exception return.
constexpr Instruction kPrivileged[] = {
    {0xD5381000, "mrs x0, sctlr_el1"},
    {0xD5181000, "msr sctlr_el1, x0"},
    {0xD5382000, "mrs x0, ttbr0_el1"},
    {0xD5380000, "mrs x0, midr_el1"},
    {0xD53C1100, "mrs x0, hcr_el2"},
    {0xD53E1100, "mrs x0, scr_el3"},
    {0xD50041BF, "msr spsel, #1"},
    {0xD500419F, "msr pan, #1"},
    {0xD508871F, "tlbi vmalle1"},
    {0xD508751F, "ic iallu"},
    {0xD5087800, "at s1e1r, x0"},
    {0xD5087640, "dc isw, x0"},
    {0xD4000002, "hvc #0"},
    {0xD4000003, "smc #0"},
    {0xD69F03E0, "eret"},
};

// What a program may run, and the instructions that are undefined for everyone.
constexpr Instruction kUnprivileged[] = {
    {0xD53BD040, "mrs x0, tpidr_el0"},
    {0xD51BD040, "msr tpidr_el0, x0"},
    {0xD53B4400, "mrs x0, fpcr"},
    {0xD51B4400, "msr fpcr, x0"},
    {0xD53B4200, "mrs x0, nzcv"},
    {0xD53BE040, "mrs x0, cntvct_el0"},
    {0xD53B0020, "mrs x0, ctr_el0"},
    {0xD50342DF, "msr daifset, #2"},
    {0xD50B7E20, "dc civac, x0"},
    {0xD50B7520, "ic ivau, x0"},
    {0xD50B7420, "dc zva, x0"},
    {0xD4000001, "svc #0"},
    {0x00000000, "udf #0"},
    {0xD4200000, "brk #0"},
    {0xD503201F, "nop"},
    {0xD503207F, "wfi"},
    {0xD4400000, "hlt #0"},
    {0xF9400020, "ldr x0, [x1]"},
};

TEST(A64Instructions, PrivilegedAreTheHigherLevelsRegistersAndCalls) {
  for (const Instruction& i : kPrivileged) EXPECT_TRUE(A64Privileged(i.word)) << i.text;
  for (const Instruction& i : kUnprivileged) EXPECT_FALSE(A64Privileged(i.word)) << i.text;
}

// The records after the registers of a signal frame, as the kernel lays them out: each a
// magic number, a size and a body; a zero record ends them.
class FrameRecords {
 public:
  FrameRecords& Add(std::uint32_t magic, std::uint32_t size, std::uint64_t first_word = 0) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + std::max<std::size_t>(size, 8));
    std::memcpy(bytes_.data() + at, &magic, 4);
    std::memcpy(bytes_.data() + at + 4, &size, 4);
    if (size >= 16) std::memcpy(bytes_.data() + at + 8, &first_word, 8);
    return *this;
  }
  // The floating-point registers' record, which comes first in every frame.
  FrameRecords& Registers() { return Add(0x46508001, 528); }
  FrameRecords& Syndrome(std::uint64_t esr) { return Add(kEsr, 16, esr); }
  std::vector<unsigned char> Bytes(std::size_t room = 4096) const {
    std::vector<unsigned char> area(bytes_);
    area.resize(room);  // the rest zero: the end record
    return area;
  }

  static constexpr std::uint32_t kEsr = 0x45535201;

 private:
  std::vector<unsigned char> bytes_;
};

// Data aborts from the program (class 0x24), translation faults: read and write.
constexpr std::uint64_t kDataAbortRead = 0x92000006;
constexpr std::uint64_t kDataAbortWrite = 0x92000046;

bool Found(const std::vector<unsigned char>& area, std::uint64_t* esr) {
  return A64FaultSyndrome(area.data(), area.size(), esr);
}

TEST(A64FaultSyndrome, FoundAfterTheRegistersOrFirst) {
  std::uint64_t esr = 0;
  ASSERT_TRUE(Found(FrameRecords().Registers().Syndrome(kDataAbortWrite).Bytes(), &esr));
  EXPECT_EQ(esr, kDataAbortWrite);
  ASSERT_TRUE(Found(FrameRecords().Syndrome(kDataAbortRead).Registers().Bytes(), &esr));
  EXPECT_EQ(esr, kDataAbortRead);
  // Behind a record of a kind not known here (the vector extension's, say).
  ASSERT_TRUE(Found(
      FrameRecords().Registers().Add(0x53564501, 48).Syndrome(kDataAbortWrite).Bytes(), &esr));
  EXPECT_EQ(esr, kDataAbortWrite);
}

TEST(A64FaultSyndrome, AbsentOrMalformedIsNotFound) {
  std::uint64_t esr = 0;
  // qemu's frame: the registers, then the end.
  EXPECT_FALSE(Found(FrameRecords().Registers().Bytes(), &esr));
  EXPECT_FALSE(Found(FrameRecords().Bytes(), &esr));
  // A size below a record's header, and one past the area: the search stops.
  EXPECT_FALSE(Found(FrameRecords().Add(0x46508001, 4).Syndrome(kDataAbortWrite).Bytes(), &esr));
  EXPECT_FALSE(Found(FrameRecords().Registers().Add(0x12345678, 4000).Bytes(1024), &esr));
  // A syndrome record cut short by the end of the area.
  const std::vector<unsigned char> cut = FrameRecords().Registers().Syndrome(1).Bytes(528 + 12);
  EXPECT_FALSE(Found(cut, &esr));
}

TEST(A64FaultSyndrome, WriteIsWnROfADataAbort) {
  EXPECT_TRUE(A64SyndromeWrite(kDataAbortWrite));
  EXPECT_FALSE(A64SyndromeWrite(kDataAbortRead));
  EXPECT_TRUE(A64SyndromeWrite(0x96000046));   // a data abort at the same level (0x25)
  EXPECT_FALSE(A64SyndromeWrite(0x82000046));  // an instruction fetch (0x20): bit 6 means nothing
  EXPECT_FALSE(A64SyndromeWrite(0x8A000046));  // a misaligned program counter (0x22)
}

}  // namespace
}  // namespace matpow::platform
