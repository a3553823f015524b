/*
 * Ends the process through the backend, unless an exit action put in place beforehand throws
 * first.
 */
#include "platform/process.h"

#include "platform/backend.h"

namespace matpow::platform {
namespace {
ExitAction exit_action = nullptr;
}

void ExitProcess(std::int32_t status) {
  if (exit_action != nullptr) exit_action(status);
  backend::EndProcess(status);
}

// The result may be null; passing it back later restores the earlier state.
ExitAction SetExitAction(ExitAction action) {
  ExitAction previous = exit_action;
  exit_action = action;
  return previous;
}

}  // namespace matpow::platform
