#include "extended/soft.h"

namespace matpow::soft {

namespace {
thread_local unsigned events = 0;
}  // namespace

void ClearEvents() noexcept {
  events = 0;
}

unsigned Events() noexcept {
  return events;
}

}  // namespace matpow::soft
