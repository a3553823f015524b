// launch [-in M] [-out M] [-err M] -- PROGRAM [ARGS...]
//
// Starts PROGRAM with the standard handles chosen, waits for it and ends with its exit code:
// the tests' way to start the Windows build without a standard handle. Under wine, closing a
// descriptor in the parent does not do that (wine makes the handle anyway); only a process
// that another starts with a null handle gets none. Each M is one of
//   inherit  the launcher's own handle (the default)
//   null     no handle at all: GetStdHandle gives null
//   invalid  INVALID_HANDLE_VALUE
//   nul      a handle to the NUL device
// PROGRAM is found the way CreateProcessW finds a program without a path: the launcher's
// folder, the current folder, the system folders, then PATH.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged:
// backslashes double only before a quote.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += argument[i];
  }
  return quoted + L"\"";
}

bool Handle(const wchar_t* mode, DWORD which, HANDLE* out) {
  if (std::wcscmp(mode, L"null") == 0) {
    *out = nullptr;
  } else if (std::wcscmp(mode, L"invalid") == 0) {
    *out = INVALID_HANDLE_VALUE;
  } else if (std::wcscmp(mode, L"nul") == 0) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    *out = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, 0, nullptr);
  } else if (std::wcscmp(mode, L"inherit") == 0) {
    *out = ::GetStdHandle(which);
    // Only inheritable handles reach the child.
    if (*out != nullptr && *out != INVALID_HANDLE_VALUE) {
      ::SetHandleInformation(*out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  } else {
    return false;
  }
  return true;
}

int Usage() {
  std::fwprintf(stderr,
                L"usage: launch [-in|-out|-err inherit|null|invalid|nul] -- PROGRAM "
                L"[ARGS...]\n");
  return 125;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return Usage();
  const wchar_t* modes[3] = {L"inherit", L"inherit", L"inherit"};
  int first = 1;
  for (; first < argc; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) return Usage();
    if (option == L"-in") {
      modes[0] = argv[++first];
    } else if (option == L"-out") {
      modes[1] = argv[++first];
    } else if (option == L"-err") {
      modes[2] = argv[++first];
    } else {
      return Usage();
    }
  }
  if (first >= argc) return Usage();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (!Handle(modes[0], STD_INPUT_HANDLE, &startup.hStdInput) ||
      !Handle(modes[1], STD_OUTPUT_HANDLE, &startup.hStdOutput) ||
      !Handle(modes[2], STD_ERROR_HANDLE, &startup.hStdError)) {
    return Usage();
  }
  std::wstring command_line;
  for (int i = first; i < argc; ++i) {
    if (i > first) command_line += L' ';
    command_line += Quoted(argv[i]);
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fwprintf(stderr, L"launch: CreateProcessW failed with error %lu\n", ::GetLastError());
    return 126;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
