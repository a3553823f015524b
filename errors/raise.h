// How a raised failure reaches the outermost handler. Nothing but the outermost handler
// catches a failure, and nothing the program leaves behind on the way needs undoing, so there
// are two equal ways, chosen when the program is compiled:
// - with C++ exceptions, the failure is thrown and the handler catches it;
// - without them (the WebAssembly build), the raise calls the handler in place, on top of
//   the stack of the failed step, which the handler never returns to.
// This header and raise.cpp are the only places that know which way is taken.
#pragma once

#include "errors/error_kinds.h"

namespace matpow {

// Takes a failure that reached the outermost handler; does not return.
using OutermostHandler = void (*)(const Exception& error);

// Runs body(argument) with `handler` as the outermost handler: every failure raised inside it,
// and exhausted memory of the C++ allocator (as EOutOfMemory), ends in the handler. Returns
// when the body returns. A failure raised inside the handler goes to the handler again.
void RunUnderHandler(void (*body)(const void* argument), const void* argument,
                     OutermostHandler handler);

#if defined(__cpp_exceptions)
#define MATPOW_RAISE_BY_THROW 1
#endif

#if !defined(MATPOW_RAISE_BY_THROW)
namespace raise_detail {
[[noreturn]] void HandOver(const Exception& error);
}  // namespace raise_detail
#endif

// Raises `error` (its own kind, not a copy cut to a base) to the outermost handler.
template <class Kind>
[[noreturn]] void RaiseObject(const Kind& error) {
#if defined(MATPOW_RAISE_BY_THROW)
  throw error;
#else
  raise_detail::HandOver(error);
#endif
}

}  // namespace matpow
