// The operations of soft.h on the thread's sticky events; the arithmetic is in soft_core.h.
#include "extended/soft.h"

#include <bit>

#include "extended/soft_core.h"

namespace matpow::soft {

namespace {

thread_local unsigned events = 0;

// Most operations raise nothing: the thread's variable is touched only when one does.
void Note(unsigned raised) noexcept {
  if (raised != 0) events |= raised;
}

Value Raise(core::Outcome outcome) noexcept {
  Note(outcome.events);
  return outcome.value;
}

}  // namespace

void ClearEvents() noexcept {
  events = 0;
}

unsigned Events() noexcept {
  return events;
}

Value FromDouble(double x) noexcept {
  return Raise(core::FromDouble(std::bit_cast<std::uint64_t>(x)));
}

Value FromInt32(std::int32_t x) noexcept {
  return core::FromInt64(x);
}

Value FromInt64(std::int64_t x) noexcept {
  return core::FromInt64(x);
}

Value FromUint64(std::uint64_t x) noexcept {
  return core::FromMagnitude(false, x);
}

Value Add(Value a, Value b) noexcept {
  return Raise(core::Add(a, b));
}

Value Subtract(Value a, Value b) noexcept {
  return Raise(core::Subtract(a, b));
}

Value Multiply(Value a, Value b) noexcept {
  return Raise(core::Multiply<core::Wide>(a, b));
}

Value Divide(Value a, Value b) noexcept {
  return Raise(core::Divide<core::Wide>(a, b));
}

Value Negate(Value a) noexcept {
  return {a.significand, static_cast<std::uint16_t>(a.sign_exponent ^ kSignBit)};
}

double Term(double a, double x, double c) noexcept {
  const core::DoubleOutcome r =
      core::Term<core::Wide>(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(x),
                             std::bit_cast<std::uint64_t>(c));
  Note(r.events);
  return std::bit_cast<double>(r.bits);
}

double ToDouble(Value a) noexcept {
  const core::DoubleOutcome r = core::ToDouble(a);
  Note(r.events);
  return std::bit_cast<double>(r.bits);
}

std::int64_t RoundToInt64(Value a) noexcept {
  const core::DoubleOutcome r = core::RoundToInt64Bits(a);
  Note(r.events);
  return static_cast<std::int64_t>(r.bits);
}

// fcomi's rule, as the comparisons < and <= compile on the x87: a NaN raises kInvalid.
bool Less(Value a, Value b) noexcept {
  const core::Comparison c = core::Compare(a, b, core::NanRule::kAsFcomi);
  Note(c.events);
  return !c.unordered && c.order < 0;
}

bool LessEqual(Value a, Value b) noexcept {
  const core::Comparison c = core::Compare(a, b, core::NanRule::kAsFcomi);
  Note(c.events);
  return !c.unordered && c.order <= 0;
}

// fucomi's rule, as == compiles on the x87: only a signaling NaN raises kInvalid.
bool Equal(Value a, Value b) noexcept {
  const core::Comparison c = core::Compare(a, b, core::NanRule::kAsFucomi);
  Note(c.events);
  return !c.unordered && c.order == 0;
}

}  // namespace matpow::soft
