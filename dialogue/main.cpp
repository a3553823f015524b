/*
 * Hands the dialogue and the matrices' release to the program runner.
 */
#include "dialogue/main_line.h"
#include "failure/report.h"
#include "matrix/matrix.h"

int main() {
  matpow::RunProgram(matpow::MainLine, matpow::ReleaseMatrices);
}
