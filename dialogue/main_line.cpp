#include "dialogue/main_line.h"

#include <cstdint>
#include <string_view>

#include "console/input.h"
#include "console/output.h"
#include "errors/check_io.h"
#include "failure/report.h"
#include "matrix/matrix.h"

namespace matpow {
namespace {

constexpr std::u16string_view kBorder =
    u"+--------------------------------------------------------+";
constexpr std::u16string_view kBanner[7] = {
    kBorder,
    u"|           Borsalvendiquopelamusterio       27-10-2009  |",
    kBorder,
    u"|  Eleva una matrice quadrata di reali a potenza intera  |",
    u"|  Inserire dimensione, esponente ed elementi per righe  |",
    u"|        Un numero per riga, confermato con Invio        |",
    kBorder,
};
static_assert(kBanner[1].size() == 58 && kBanner[3].size() == 58 && kBanner[4].size() == 58 &&
              kBanner[5].size() == 58 && kBorder.size() == 58);

constexpr std::u16string_view kDimensionPrompt = u"dimensione  : ";
constexpr std::u16string_view kExponentPrompt = u"elevato a   : ";
constexpr std::u16string_view kLabelStart = u"Elemento [";
constexpr std::u16string_view kLabelEnd = u"] : ";
constexpr std::u16string_view kHeaderStart = u"la matrice elevata a ";
constexpr std::u16string_view kHeaderEnd = u" risulta :";

// Each blank line is a statement of its own, with its own check and so its own failure
// location, in every build.
[[gnu::always_inline]] inline void BlankLine() {
  EndLine(ConsoleOut);
  CheckIo();
}

// "Elemento [i,j] : " with the row and column counted from 1.
void WriteLabel(std::int32_t i, std::int32_t j) {
  WriteText(ConsoleOut, kLabelStart);
  WriteInteger(ConsoleOut, i);
  WriteChar(ConsoleOut, u',');
  WriteInteger(ConsoleOut, j);
  WriteText(ConsoleOut, kLabelEnd);
}

}  // namespace

void MainLine() {
  BlankLine();
  for (std::u16string_view line : kBanner) {
    WriteText(ConsoleOut, line);
    EndLine(ConsoleOut);
    CheckIo();
  }
  BlankLine();
  BlankLine();

  WriteText(ConsoleOut, kDimensionPrompt);
  DeviceFlush(ConsoleOut);
  CheckIo();
  const std::int32_t n = ReadInteger(ConsoleIn);
  DiscardLine(ConsoleIn);
  CheckIo();

  WriteText(ConsoleOut, kExponentPrompt);
  DeviceFlush(ConsoleOut);
  CheckIo();
  const std::int32_t p = ReadInteger(ConsoleIn);
  DiscardLine(ConsoleIn);
  CheckIo();

  CreateMatrices(n);
  BlankLine();

  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      WriteLabel(i + 1, j + 1);
      DeviceFlush(ConsoleOut);
      CheckIo();
      const Extended value = ReadReal(ConsoleIn);
      StoreElement(i, j, value);
      DiscardLine(ConsoleIn);
      CheckIo();
    }
    BlankLine();
  }

  FormPower(p);

  BlankLine();
  WriteText(ConsoleOut, kHeaderStart);
  WriteInteger(ConsoleOut, p);
  WriteText(ConsoleOut, kHeaderEnd);
  EndLine(ConsoleOut);
  CheckIo();
  BlankLine();

  for (std::int32_t i = 0; i < n; ++i) {
    const double* row = C.rows[i];
    for (std::int32_t j = 0; j < n; ++j) {
      WriteLabel(i + 1, j + 1);
      WriteReal(ConsoleOut, row[j], 7, 2);
      EndLine(ConsoleOut);
      CheckIo();
    }
    BlankLine();
  }

  // The wait for Enter.
  DiscardLine(ConsoleIn);
  CheckIo();

  // The last block of a redirected output is handed over here, where a failure (a full
  // disk, a reader that has gone) is still reported, rather than at exit where it would be
  // lost while the run ends with status 0.
  WriteOutPending(ConsoleOut);
  CheckIo();
  HaltProgram(0);
}

}  // namespace matpow
