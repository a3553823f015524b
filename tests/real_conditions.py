#!/usr/bin/env python3
"""The program under real conditions: standard output a file and a pipe, a terminal,
/dev/full, closed descriptors, a pipe whose reader has gone, an address-space limit, the
reports of platform faults, and the module name whatever path started the program.

Usage: real_conditions.py [--wine WINE_RUN LAUNCHER | --emulator RUN | --wasm WASM_RUN] CHECK
                          MATPOW FAULT_PROBE SANITIZED

With --wine, MATPOW and FAULT_PROBE are the Windows build's, started through WINE_RUN (the
script that runs a Windows program under wine); LAUNCHER is the Windows program that starts
another with a standard handle missing, which under wine only a Windows parent can do.
With --emulator, they are another processor's Linux programs (the ARM64 build), started
through RUN (the script that runs one under qemu, with this process's descriptors). With
--wasm they are WebAssembly modules, started through WASM_RUN (which runs one under node).

Exits 0 when the check passed, 1 when it failed, and 77 (which CTest reports as skipped)
when it cannot run here."""
import os
import pty
import re
import resource
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

ARGS = sys.argv[1:]
WINE = LAUNCHER = EMULATOR = WASM = None
if ARGS[0] == "--wine":
    WINE, LAUNCHER, ARGS = ARGS[1], ARGS[2], ARGS[3:]
elif ARGS[0] == "--emulator":
    EMULATOR, ARGS = ARGS[1], ARGS[2:]
elif ARGS[0] == "--wasm":
    WASM, ARGS = ARGS[1], ARGS[2:]
CHECK, MATPOW, PROBE, SANITIZED = ARGS[0], ARGS[1], ARGS[2], ARGS[3] == "1"
# What a program of the build is started with: nothing on Linux, wine for the Windows build,
# the emulator for another processor's, node (through its runner) for the WebAssembly build.
START = [WINE] if WINE else [EMULATOR] if EMULATOR else [WASM] if WASM else []
ENV = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX"):
    if key in os.environ:
        ENV[key] = os.environ[key]

# A run long enough to fill many blocks: n = 6, p = 2.
BIG_INPUT = b"6\r\n2\r\n" + b"".join(b"%d\r\n" % (k % 7) for k in range(36)) + b"\r\n"
REPORT = re.compile(rb"Exception (\w+) in module (\S+) at [0-9A-F]{8}\.\r\n(.*)\r\n\r\n", re.S)


SKIPPED = 77


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failed(what)


def run(args, stdin=b"", **kw):
    return subprocess.run(START + args, input=stdin, capture_output=True, env=ENV, timeout=120,
                          **kw)


def windows_path(path):
    """The path wine gives a Linux path: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def report_of(stderr):
    """The kind, the module (bytes: the name is in the report's code page) and the message."""
    m = REPORT.fullmatch(stderr)
    expect(m is not None, f"no report in {stderr!r}")
    return m.group(1).decode(), m.group(2), m.group(3).decode()


def expect_failure(status, stderr, kind, message):
    """The run ended with status 1 and one report of this kind and message; gives the module."""
    expect(status == 1, f"status {status}")
    got_kind, module, got_message = report_of(stderr)
    expect((got_kind, got_message) == (kind, message), f"{got_kind}: {got_message}")
    return module


# strace pads a short line's result to a column of its own: "<... write resumed>)    = 128".
TRACED_WRITE = re.compile(
    r"(\d+)\s+write\((\d+)<([^>]*)>, .*?(?:\)\s+= (\d+)|<unfinished \.\.\.>)$")
RESUMED_WRITE = re.compile(r"(\d+)\s+<\.\.\. write resumed>.*\)\s+= (\d+)$")


def write_sizes(log, target, fd):
    """The sizes of the traced writes to target (a path, or pipe:[INODE]), in order; only
    those on descriptor fd, unless fd is None. strace -y names each descriptor's file."""
    sizes = []
    unfinished = set()
    for line in open(log, errors="replace"):
        line = line.rstrip("\n")
        m = TRACED_WRITE.match(line)
        if m and m.group(3) == target and (fd is None or int(m.group(2)) == fd):
            if m.group(4) is None:
                unfinished.add(m.group(1))
            else:
                sizes.append(int(m.group(4)))
            continue
        m = RESUMED_WRITE.match(line)
        if m and m.group(1) in unfinished:
            unfinished.discard(m.group(1))
            sizes.append(int(m.group(2)))
    return sizes


def check_file_and_pipe():
    piped = run([MATPOW], BIG_INPUT)
    expect(piped.returncode == 0, f"status {piped.returncode}")
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out")
        with open(out_path, "wb") as out:
            status = subprocess.run(START + [MATPOW], input=BIG_INPUT, stdout=out,
                                    env=ENV).returncode
        expect(status == 0, f"status {status} with a file")
        with open(out_path, "rb") as f:
            expect(f.read() == piped.stdout, "a file and a pipe get different bytes")
        if shutil.which("strace") is None:
            raise Skipped("strace is missing")
        # The program writes to its descriptor 1; under wine the writes go through a
        # descriptor of wine's own for the same file or pipe.
        fd = None if WINE else 1
        for target in ("file", "pipe"):
            log = os.path.join(tmp, "trace")
            args = ["strace", "-f", "-y", "-e", "trace=write", "-o", log] + START + [MATPOW]
            if target == "file":
                with open(out_path, "wb") as out:
                    subprocess.run(args, input=BIG_INPUT, stdout=out, env=ENV, check=True)
                sizes = write_sizes(log, os.path.realpath(out_path), fd)
            else:
                traced = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=ENV)
                pipe = f"pipe:[{os.fstat(traced.stdout.fileno()).st_ino}]"
                traced.communicate(BIG_INPUT, timeout=120)
                expect(traced.returncode == 0, f"status {traced.returncode} under strace")
                sizes = write_sizes(log, pipe, fd)
            expect(len(sizes) > 3, f"{target}: too few writes {sizes}")
            expect(all(s == 128 for s in sizes[:-1]), f"{target}: blocks {sizes}")
            expect(0 < sizes[-1] <= 128, f"{target}: last block {sizes[-1]}")
            expect(sum(sizes) == len(piped.stdout), f"{target}: bytes lost")


def on_screen(raw):
    """The text a terminal shows for raw output. Wine's console draws its screen with escape
    sequences of its own: it hides the cursor around each line, erases to the end of a line
    and moves right over a trailing space; a Linux program's bytes reach the screen as
    they are."""
    if not WINE:
        return raw
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), raw)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return text.replace(b"\r\r\n", b"\r\n")


def read_until(fd, wanted, seen, timeout=10.0):
    if WINE:
        timeout = 60.0  # wine starts in seconds rather than milliseconds
    deadline = time.time() + timeout
    while wanted not in on_screen(seen):
        remaining = deadline - time.time()
        expect(remaining > 0,
               f"{wanted!r} never reached the screen; saw {on_screen(seen)[-200:]!r}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            expect(chunk, f"the program ended before {wanted!r}")
            seen += chunk
    return seen


def check_terminal():
    pid, fd = pty.fork()
    if pid == 0:
        # The screen gets the program's own bytes: no LF to CR LF translation on output.
        attrs = termios.tcgetattr(1)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(1, termios.TCSANOW, attrs)
        program = START + [MATPOW]
        os.execve(program[0], program, ENV)
    seen = b""
    # Each prompt is on the screen before the program waits for its line.
    for prompt, answer in [(b"dimensione  : ", b"2"), (b"elevato a   : ", b"2"),
                           (b"Elemento [1,1] : ", b"1"), (b"Elemento [1,2] : ", b"2"),
                           (b"Elemento [2,1] : ", b"3"), (b"Elemento [2,2] : ", b"4")]:
        seen = read_until(fd, prompt, seen)
        time.sleep(0.05)
        os.write(fd, answer + b"\r")
        seen = read_until(fd, answer, seen)
    seen = read_until(fd, b"Elemento [2,2] :   22.00\r\n\r\n", seen)
    _, status = os.waitpid(pid, os.WNOHANG)
    expect(status == 0, "the program did not wait for Enter")
    os.write(fd, b"\r")
    _, status = os.waitpid(pid, 0)
    expect(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"status {status}")
    os.close(fd)


def check_dev_full():
    with open("/dev/full", "wb") as full:
        r = subprocess.run(START + [MATPOW], input=b"1\n1\n5\n\n", stdout=full,
                           stderr=subprocess.PIPE, env=ENV, timeout=60)
    module = expect_failure(r.returncode, r.stderr, "EInOutError", "I/O error 112.")
    expect(module == os.fsencode(os.path.basename(MATPOW)), module)


def with_closed(fd, stdin=b"1\n1\n5\n\n"):
    """Runs the program with descriptor fd closed: the close runs in the child after the
    standard descriptors are set up, just before the program starts. Under wine a closed
    descriptor still becomes a handle, so the launcher starts the program with that standard
    handle null instead."""
    if WINE:
        args = START + [LAUNCHER, "-" + ("in", "out", "err")[fd], "null", "--",
                        windows_path(MATPOW)]
        close = None
    else:
        args = START + [MATPOW]
        close = lambda: os.close(fd)  # noqa: E731
    r = subprocess.run(args, input=stdin if fd != 0 else None,
                       stdin=subprocess.DEVNULL if fd == 0 else None,
                       capture_output=True, env=ENV, timeout=60, preexec_fn=close)
    return r.returncode, r.stdout, r.stderr


def check_stdout_closed():
    status, _, err = with_closed(1)
    expect_failure(status, err, "EInOutError", "I/O error 105.")


def check_stdin_closed():
    status, out, err = with_closed(0)
    expect_failure(status, err, "EInOutError", "I/O error 104.")
    expect(out.endswith(b"dimensione  : "), "the run ends right after the dimension prompt")


def check_stderr_closed():
    status, out, err = with_closed(2, stdin=b"abc\n")
    expect(status == 1, f"status {status}")
    expect(err == b"", "nothing can be shown")
    expect(out.endswith(b"dimensione  : "), repr(out[-40:]))


def check_reader_gone():
    read_end, write_end = os.pipe()
    os.close(read_end)
    r = subprocess.run(START + [MATPOW], input=BIG_INPUT, stdout=write_end,
                       stderr=subprocess.PIPE, env=ENV, timeout=60)
    os.close(write_end)
    # Windows says ERROR_NO_DATA (232) for a pipe whose reader has gone, and so does the Linux
    # build for EPIPE; wine says ERROR_PIPE_NOT_CONNECTED (233).
    code = 233 if WINE else 232
    expect_failure(r.returncode, r.stderr, "EInOutError", f"I/O error {code}.")


def check_address_space_limit():
    if SANITIZED:
        raise Skipped("the address sanitizer reserves more address space than the limit")
    if WASM:
        raise Skipped("node reserves far more address space for a WebAssembly memory than any "
                      "limit that would leave it room to start; the module's memory is its own "
                      "linear memory, whose room the golden case of a dimension too large for "
                      "memory meets")

    # Wine itself needs about 1.7 GiB of address space to start, so it gets more, and a
    # matrix far beyond it: 30000 x 30000 doubles are 7.2 GB.
    size, dimension = (3 << 30, b"30000") if WINE else (256 << 20, b"20000")

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    r = subprocess.run(START + [MATPOW], input=dimension + b"\n2\n", capture_output=True,
                       env=ENV, timeout=60, preexec_fn=limit)
    expect_failure(r.returncode, r.stderr, "EOutOfMemory", "Out of memory.")


ELF_AARCH64 = 183


def elf_machine(path):
    """The machine field of an ELF program's header; None for another kind of file (the
    Windows build's programs)."""
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little")


def check_fault_reports():
    if SANITIZED:
        raise Skipped("the sanitizers catch these faults themselves")
    # The probe's file name: fault_probe, or fault_probe.exe for the Windows build; a
    # WebAssembly module names itself matpow.wasm.
    name = "matpow.wasm" if WASM else os.path.basename(PROBE)
    if WASM:
        check_wasm_fault_reports(name)
        return
    cases = {
        "read": ("EAccessViolation",
                 rf"Access violation at address [0-9A-F]{{16}} in module '{re.escape(name)}'\. "
                 r"Read of address 0000000000000000\."),
        "write": ("EAccessViolation",
                  rf"Access violation at address [0-9A-F]{{16}} in module '{re.escape(name)}'\. "
                  r"Write of address 0000000000000000\."),
        "divide": ("EDivByZero", r"Division by zero\."),
        "stack": ("EStackOverflow", r"Stack overflow\."),
        "thread_stack": ("EStackOverflow", r"Stack overflow\."),
        "illegal": ("EExternalException", r"External exception C000001D\."),
        "privileged": ("EPrivilege", r"Privileged instruction\."),
    }
    if elf_machine(PROBE) == ELF_AARCH64:
        # The probe's x86 instructions have their ARM64 counterparts (udf, and an mrs of the
        # kernel's system control register), but a division by zero is no fault there.
        print("divide: not checked, ARM64's division gives 0 for a zero divisor")
        del cases["divide"]
    offsets = {}
    reports = {}
    for fault, (want_kind, want_message) in cases.items():
        for attempt in range(2):
            r = subprocess.run(START + [PROBE, fault], capture_output=True, env=ENV, timeout=60)
            expect(r.returncode == 1, f"{fault}: status {r.returncode}")
            expect(r.stdout == b"before the fault\r\n", f"{fault}: stdout {r.stdout!r}")
            kind, module, message = report_of(r.stderr)
            expect(kind == want_kind, f"{fault}: {kind}")
            expect(module == os.fsencode(name), f"{fault}: module {module}")
            expect(re.fullmatch(want_message, message), f"{fault}: {message}")
            offset = r.stderr.split(b" at ")[1][:8]
            expect(offsets.setdefault(fault, offset) == offset, f"{fault}: offset moves")
            reports[fault] = r.stderr
    # A thread of the program's own whose stack overflows (as a worker's would) is reported
    # as the main thread is, to the byte: the same recursion faults at the same instruction.
    expect(reports["thread_stack"] == reports["stack"],
           f"a thread's overflow: {reports['thread_stack']!r}, the main thread's: "
           f"{reports['stack']!r}")


def check_wasm_fault_reports(name):
    """Each kind of trap, as the host hands it back: an access beyond the linear memory, the
    stack in linear memory run out, the engine's own call stack run out, an integer division
    by zero and its overflow, an unreachable instruction; and a raised failure, whose offset
    is its caller's, from the host's stack trace. The host cannot tell the accessed address."""
    access = rf"Access violation at address ([0-9A-F]{{8}}) in module '{re.escape(name)}'\."
    cases = {
        "read": ("EAccessViolation", access),
        "write": ("EAccessViolation", access),
        "divide": ("EDivByZero", r"Division by zero\."),
        "overflow": ("EIntOverflow", r"Integer overflow\."),
        "stack": ("EStackOverflow", r"Stack overflow\."),
        "native_stack": ("EStackOverflow", r"Stack overflow\."),
        "illegal": ("EExternalException", r"External exception C000001D\."),
        "raise": ("ERangeError", r"Range check error\."),
    }
    offsets = {}
    for fault, (want_kind, want_message) in cases.items():
        for attempt in range(2):
            r = subprocess.run(START + [PROBE, fault], capture_output=True, env=ENV, timeout=60)
            expect(r.returncode == 1, f"{fault}: status {r.returncode}, {r.stderr!r}")
            expect(r.stdout == b"before the fault\r\n", f"{fault}: stdout {r.stdout!r}")
            kind, module, message = report_of(r.stderr)
            expect(kind == want_kind, f"{fault}: {kind}")
            expect(module == os.fsencode(name), f"{fault}: module {module}")
            matched = re.fullmatch(want_message, message)
            expect(matched, f"{fault}: {message}")
            offset = r.stderr.split(b" at ")[1][:8]
            expect(offset != b"00000000", f"{fault}: no offset")
            if matched.groups():
                expect(matched.group(1).encode() == offset, f"{fault}: {message} at {offset}")
            expect(offsets.setdefault(fault, offset) == offset, f"{fault}: offset moves")
    expect(len(set(offsets.values())) == len(offsets), f"faults share offsets: {offsets}")


def check_relative_and_linked_paths():
    # The module field is the bare name of the program's own file whatever path started it:
    # an absolute path, a relative one, the search path, a symbolic link of another name
    # (which names the file it leads to), or a copy of another name with a letter beyond
    # ASCII, which the report gives in its code page: UTF-8 on Linux, the OEM code page 437
    # under wine (ò is 0x95 there).
    directory, name = os.path.split(MATPOW)
    if WASM:
        check_wasm_module_name(directory, name)
        return
    with tempfile.TemporaryDirectory() as tmp:
        search_env = dict(ENV)
        if WINE:
            # A program without a path is looked up the Windows way, from a Windows parent:
            # the launcher's CreateProcessW, with the program's folder in wine's PATH.
            search_env["WINEPATH"] = windows_path(directory)
            copy = os.path.join(os.fsencode(tmp), "matpòw.exe".encode())
            starts = [
                ("an absolute path", START + [MATPOW], None, ENV, name),
                ("a relative path", START + [LAUNCHER, "--", ".\\" + name], directory, ENV,
                 name),
                ("the search path", START + [LAUNCHER, "--", name], tmp, search_env, name),
                ("a copy of another name", START + [copy], None, ENV, b"matp\x95w.exe"),
            ]
        else:
            search_env["PATH"] = directory + ":" + ENV["PATH"]
            link = os.path.join(tmp, "other-name")
            os.symlink(MATPOW, link)
            expect(os.path.islink(link), "no symbolic link was made")
            copy = os.path.join(os.fsencode(tmp), "matpòw".encode())
            starts = [
                ("an absolute path", START + [MATPOW], None, ENV, name),
                ("a relative path", START + ["./" + name], directory, ENV, name),
                ("the search path", START + [name], None, search_env, name),
                ("a symbolic link", START + [link], None, ENV, name),
                ("a copy of another name", START + [copy], None, ENV, "matpòw".encode()),
            ]
        shutil.copy(MATPOW, copy)
        for what, args, cwd, env, want in starts:
            r = subprocess.run(args, input=b"x\n", capture_output=True, cwd=cwd, env=env,
                               timeout=60)
            _, module, message = report_of(r.stderr)
            expect(module == os.fsencode(want), f"module {module!r} when started by {what}")
            expect(message == "Invalid numeric input.", f"{message} when started by {what}")


def check_wasm_module_name(directory, name):
    """A module cannot learn the name of the file it was loaded from: it names itself
    matpow.wasm, the name the web page serves it under, whatever file the runner was given."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "other-name.wasm")
        shutil.copy(MATPOW, copy)
        for what, args, cwd in [("an absolute path", START + [MATPOW], None),
                                ("a relative path", START + ["./" + name], directory),
                                ("a copy of another name", START + [copy], None)]:
            r = subprocess.run(args, input=b"x\n", capture_output=True, cwd=cwd, env=ENV,
                               timeout=60)
            _, module, message = report_of(r.stderr)
            expect(module == b"matpow.wasm", f"module {module!r} when started by {what}")
            expect(message == "Invalid numeric input.", f"{message} when started by {what}")


def main():
    try:
        globals()["check_" + CHECK]()
    except Failed as failure:
        print("FAILED:", failure)
        return 1
    except Skipped as reason:
        print("skipped:", reason)
        return SKIPPED
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
