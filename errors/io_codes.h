// The I/O codes: what a failed console operation leaves in IoStatus. The console layers set
// three of their own (104, 105, 106); a failed read or write leaves the system's error number
// instead. Codes with a row below have a message of their own; every other code is reported
// as "I/O error N".
#pragma once

#include <cstdint>

namespace matpow {

enum IoCode : std::int32_t {
  kIoFileNotFound = 2,
  kIoPathNotFound = 3,
  kIoTooManyOpenFiles = 4,
  kIoAccessDenied = 5,
  kIoReadBeyondEnd = 100,
  kIoDiskFull = 101,
  kIoNoStandardInput = 104,      // standard input cannot be attached
  kIoOutputNotOpen = 105,        // an output stream cannot be opened
  kIoInvalidNumericInput = 106,  // a malformed or over-long number
};

struct IoMessage {
  IoCode code;
  const char* message;
};

inline constexpr IoMessage kIoMessages[] = {
    {kIoFileNotFound, "File not found"},
    // No console operation sets it; the message is the one its name suggests.
    {kIoPathNotFound, "Path not found"},
    {kIoTooManyOpenFiles, "Too many open files"},
    {kIoAccessDenied, "File access denied"},
    {kIoReadBeyondEnd, "Read beyond end of file"},
    {kIoDiskFull, "Disk full"},
    {kIoInvalidNumericInput, "Invalid numeric input"},
};

}  // namespace matpow
