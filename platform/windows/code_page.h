// The process code page, read once at start-up.
#pragma once

namespace matpow::platform {

void TakeProcessCodePage() noexcept;

}  // namespace matpow::platform
