// The platform layer's start-up.
#pragma once

namespace matpow::platform {

// Runs once at start-up, before the program opens anything of its own: notes which standard
// handles the process has (a file opened later must never pass for one of them), makes a
// write to a pipe whose reader has gone, or beyond a file size limit, an error return rather
// than the end of the process, and notes the executable's module for the failure report.
void StartPlatform();

}  // namespace matpow::platform
