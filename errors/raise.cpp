#include "errors/raise.h"

#include <cstdlib>
#include <new>

namespace matpow {

#if defined(MATPOW_RAISE_BY_THROW)

namespace {

// The handler, and again the handler for a failure it raises itself.
void Handle(OutermostHandler handler, const Exception& error) {
  try {
    handler(error);
  } catch (const Exception& during_handler) {
    Handle(handler, during_handler);
  }
}

}  // namespace

void RunUnderHandler(void (*body)(const void* argument), const void* argument,
                     OutermostHandler handler) {
  try {
    body(argument);
  } catch (const Exception& error) {
    Handle(handler, error);
  } catch (const std::bad_alloc&) {
    Handle(handler, EOutOfMemory());
  }
}

#else

namespace {

OutermostHandler current_handler = nullptr;

}  // namespace

void RunUnderHandler(void (*body)(const void* argument), const void* argument,
                     OutermostHandler handler) {
  const OutermostHandler previous = current_handler;
  current_handler = handler;
  body(argument);
  current_handler = previous;
}

namespace raise_detail {

void HandOver(const Exception& error) {
  // The handler runs on top of the failed step's frames, which it never returns to; a
  // failure of its own comes back here and to it again.
  if (current_handler != nullptr) current_handler(error);
  // Raised outside any handler: the fallback, as for an object that reaches the outermost
  // handler while the kinds are not in place.
  RuntimeError(kUninstalledFallback, error.Location());
}

}  // namespace raise_detail

#endif

}  // namespace matpow

#if !defined(MATPOW_RAISE_BY_THROW)

// Without exceptions the C++ allocator's failure would end the process with a trap; it is
// the program's exhausted memory like any other.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    if (std::new_handler handler = std::get_new_handler()) {
      handler();
    } else {
      matpow::RaiseOutOfMemory();
    }
  }
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete[](void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}

#endif
