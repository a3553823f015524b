// The program's main line: the banner, the dimension, the exponent, the elements, the power,
// the result lines and the wait for Enter.
#pragma once

namespace matpow {

// Runs the whole dialogue and ends the run with status 0; every failure is raised out of it.
[[noreturn]] void MainLine();

}  // namespace matpow
