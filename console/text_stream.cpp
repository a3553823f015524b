/*
 * Defines the three console streams and their common reset, which drops all buffered bytes and
 * actions and leaves each one closed.
 */
#include "console/text_stream.h"

namespace matpow {

TextStream ConsoleIn;
TextStream ConsoleOut;
TextStream ConsoleErr;

std::int32_t EmptyAction(TextStream&) {
  return 0;
}

void InitConsoleStreams() noexcept {
  const std::int32_t handles[3] = {platform::kStdInputHandle, platform::kStdOutputHandle,
                                   platform::kStdErrorHandle};
  TextStream* streams[3] = {&ConsoleIn, &ConsoleOut, &ConsoleErr};
  for (int i = 0; i < 3; ++i) {
    *streams[i] = TextStream{};
    // Set after the reset, which gives each stream the default, standard output.
    streams[i]->std_handle = handles[i];
  }
}

}  // namespace matpow
