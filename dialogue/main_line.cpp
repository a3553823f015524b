#include "dialogue/main_line.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/input.h"
#include "console/integer_text.h"
#include "console/output.h"
#include "errors/check_io.h"
#include "failure/report.h"
#include "matrix/matrix.h"
#include "matrix/power.h"

namespace matpow {
namespace {

constexpr AsciiText kBorder(u"+--------------------------------------------------------+");
constexpr AsciiText kTitle(u"|           Borsalvendiquopelamusterio       27-10-2009  |");
constexpr AsciiText kPurpose(u"|  Eleva una matrice quadrata di reali a potenza intera  |");
constexpr AsciiText kInput(u"|  Inserire dimensione, esponente ed elementi per righe  |");
constexpr AsciiText kConfirm(u"|        Un numero per riga, confermato con Invio        |");
static_assert(kBorder.size() == 58 && kTitle.size() == 58 && kPurpose.size() == 58 &&
              kInput.size() == 58 && kConfirm.size() == 58);

constexpr AsciiText kDimensionPrompt(u"dimensione  : ");
constexpr AsciiText kExponentPrompt(u"elevato a   : ");
constexpr AsciiText kLabelStart(u"Elemento [");
constexpr AsciiText kLabelComma(u",");
constexpr AsciiText kLabelEnd(u"] : ");
constexpr AsciiText kHeaderStart(u"la matrice elevata a ");
constexpr AsciiText kHeaderEnd(u" risulta :");

// Each blank line is a statement of its own, with its own check and so its own failure
// location, in every build.
[[gnu::always_inline]] inline void BlankLine() {
  EndLine(ConsoleOut);
  CheckIo();
}

// Inlined into each place, as BlankLine is, so that each banner line's check has its own
// failure location.
template <std::size_t N>
[[gnu::always_inline]] inline void Line(const AsciiText<N>& text) {
  WriteText(ConsoleOut, text);
  EndLine(ConsoleOut);
  CheckIo();
}

// "Elemento [i,j] : " with the row and column counted from 1: the bytes of its five writes
// (the text, the row, the comma, the column, the text) held as one, so that writing it is one
// copy where it fits the free room. Each element needs only its column written anew, the
// next one's while this one is read or written.
class Label {
 public:
  Label() { std::memcpy(bytes_, kLabelStart.bytes, kLabelStart.size()); }

  void SetRow(std::int32_t i) {
    ends_[1] = ends_[0] + IntegerText(i, bytes_ + ends_[0]);
    bytes_[ends_[1]] = kLabelComma.bytes[0];
    ends_[2] = ends_[1] + kLabelComma.size();
  }
  void SetColumn(std::int32_t j) {
    ends_[3] = ends_[2] + IntegerText(j, bytes_ + ends_[2]);
    std::memcpy(bytes_ + ends_[3], kLabelEnd.bytes, kLabelEnd.size());
    ends_[4] = ends_[3] + kLabelEnd.size();
  }
  // The label of column `next` where it holds the one before, made as soon as that one is
  // written: its bytes are then stored long before they are copied, and the copy need not
  // wait for them. The next column differs from the last in its last digit alone, unless
  // that is a 9.
  void SetNextColumn(std::int32_t next) {
    char& last = bytes_[ends_[3] - 1];
    if (last != '9') [[likely]] {
      ++last;
      return;
    }
    SetColumn(next);
  }
  void Write() const { WriteJoined(ConsoleOut, bytes_, ends_, kWrites); }

 private:
  static constexpr std::int32_t kWrites = 5;
  // Room for the longest label, 37 bytes, and a little more, so that one copy of a fixed size
  // takes it.
  char bytes_[48] = {};
  static_assert(sizeof bytes_ >=
                kLabelStart.size() + 2 * kIntegerTextSize + kLabelComma.size() + kLabelEnd.size());
  std::int32_t ends_[kWrites] = {kLabelStart.size(), 0, 0, 0, 0};
};

}  // namespace

// Hot, with every function that a number's reading and writing passes through: they lie side
// by side, on few pages of code (see platform::WriteBlock).
[[gnu::hot]] void MainLine() {
  BlankLine();
  Line(kBorder);
  Line(kTitle);
  Line(kBorder);
  Line(kPurpose);
  Line(kInput);
  Line(kConfirm);
  Line(kBorder);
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
  PreparePages(p);
  BlankLine();

  Label label;
  for (std::int32_t i = 0; i < n; ++i) {
    label.SetRow(i + 1);
    label.SetColumn(1);
    for (std::int32_t j = 0; j < n; ++j) {
      label.Write();
      label.SetNextColumn(j + 2);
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
    label.SetRow(i + 1);
    label.SetColumn(1);
    for (std::int32_t j = 0; j < n; ++j) {
      label.Write();
      label.SetNextColumn(j + 2);
      WriteReal<2>(ConsoleOut, row[j], 7);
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
