#!/usr/bin/env python3
"""The program under real conditions: standard output a file and a pipe, a terminal,
/dev/full, closed descriptors, a pipe whose reader has gone, an address-space limit, the
reports of platform faults, and the module name whatever path started the program.

Usage: real_conditions.py CHECK MATPOW FAULT_PROBE SANITIZED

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

CHECK, MATPOW, PROBE, SANITIZED = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
ENV = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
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
    return subprocess.run(args, input=stdin, capture_output=True, env=ENV, timeout=120, **kw)


def report_of(stderr):
    m = REPORT.fullmatch(stderr)
    expect(m is not None, f"no report in {stderr!r}")
    return m.group(1).decode(), m.group(2).decode(), m.group(3).decode()


def expect_failure(status, stderr, kind, message):
    """The run ended with status 1 and one report of this kind and message; gives the module."""
    expect(status == 1, f"status {status}")
    got_kind, module, got_message = report_of(stderr)
    expect((got_kind, got_message) == (kind, message), f"{got_kind}: {got_message}")
    return module


def write_sizes(log, fd):
    sizes = []
    for line in open(log):
        m = re.match(r"\d+\s+write\(%d, .*\) = (\d+)" % fd, line)
        if m:
            sizes.append(int(m.group(1)))
    return sizes


def check_file_and_pipe():
    piped = run([MATPOW], BIG_INPUT)
    expect(piped.returncode == 0, f"status {piped.returncode}")
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out")
        with open(out_path, "wb") as out:
            status = subprocess.run([MATPOW], input=BIG_INPUT, stdout=out, env=ENV).returncode
        expect(status == 0, f"status {status} with a file")
        with open(out_path, "rb") as f:
            expect(f.read() == piped.stdout, "a file and a pipe get different bytes")
        if shutil.which("strace") is None:
            raise Skipped("strace is missing")
        for target in ("file", "pipe"):
            log = os.path.join(tmp, "trace")
            args = ["strace", "-f", "-e", "trace=write", "-o", log, MATPOW]
            if target == "file":
                with open(out_path, "wb") as out:
                    subprocess.run(args, input=BIG_INPUT, stdout=out, env=ENV, check=True)
            else:
                subprocess.run(args, input=BIG_INPUT, capture_output=True, env=ENV, check=True)
            sizes = write_sizes(log, 1)
            expect(len(sizes) > 3, f"{target}: too few writes {sizes}")
            expect(all(s == 128 for s in sizes[:-1]), f"{target}: blocks {sizes}")
            expect(0 < sizes[-1] <= 128, f"{target}: last block {sizes[-1]}")
            expect(sum(sizes) == len(piped.stdout), f"{target}: bytes lost")


def read_until(fd, wanted, seen, timeout=10.0):
    deadline = time.time() + timeout
    while wanted not in seen:
        remaining = deadline - time.time()
        expect(remaining > 0, f"{wanted!r} never reached the screen; saw {seen[-200:]!r}")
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
        os.execve(MATPOW, [MATPOW], ENV)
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
        r = subprocess.run([MATPOW], input=b"1\n1\n5\n\n", stdout=full, capture_output=False,
                           stderr=subprocess.PIPE, env=ENV, timeout=60)
    module = expect_failure(r.returncode, r.stderr, "EInOutError", "I/O error 112.")
    expect(module == os.path.basename(MATPOW), module)


def with_closed(fd, stdin=b"1\n1\n5\n\n"):
    """Runs the program with descriptor fd closed: the close runs in the child after the
    standard descriptors are set up, just before the program starts."""
    r = subprocess.run([MATPOW], input=stdin if fd != 0 else None,
                       stdin=subprocess.DEVNULL if fd == 0 else None,
                       capture_output=True, env=ENV, timeout=60, preexec_fn=lambda: os.close(fd))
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
    r = subprocess.run([MATPOW], input=BIG_INPUT, stdout=write_end, stderr=subprocess.PIPE,
                       env=ENV, timeout=60)
    os.close(write_end)
    expect_failure(r.returncode, r.stderr, "EInOutError", "I/O error 232.")


def check_address_space_limit():
    if SANITIZED:
        raise Skipped("the address sanitizer reserves more address space than the limit")

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

    r = subprocess.run([MATPOW], input=b"20000\n2\n", capture_output=True, env=ENV, timeout=60,
                       preexec_fn=limit)
    expect_failure(r.returncode, r.stderr, "EOutOfMemory", "Out of memory.")


def check_fault_reports():
    if SANITIZED:
        raise Skipped("the sanitizers catch these faults themselves")
    cases = {
        "read": ("EAccessViolation",
                 r"Access violation at address [0-9A-F]{16} in module 'fault_probe'\. "
                 r"Read of address 0000000000000000\."),
        "write": ("EAccessViolation",
                  r"Access violation at address [0-9A-F]{16} in module 'fault_probe'\. "
                  r"Write of address 0000000000000000\."),
        "divide": ("EDivByZero", r"Division by zero\."),
        "stack": ("EStackOverflow", r"Stack overflow\."),
        "illegal": ("EExternalException", r"External exception C000001D\."),
        "privileged": ("EPrivilege", r"Privileged instruction\."),
    }
    offsets = {}
    for fault, (want_kind, want_message) in cases.items():
        for attempt in range(2):
            r = subprocess.run([PROBE, fault], capture_output=True, env=ENV, timeout=60)
            expect(r.returncode == 1, f"{fault}: status {r.returncode}")
            expect(r.stdout == b"before the fault\r\n", f"{fault}: stdout {r.stdout!r}")
            kind, module, message = report_of(r.stderr)
            expect(kind == want_kind, f"{fault}: {kind}")
            expect(module == "fault_probe", f"{fault}: module {module}")
            expect(re.fullmatch(want_message, message), f"{fault}: {message}")
            offset = r.stderr.split(b" at ")[1][:8]
            expect(offsets.setdefault(fault, offset) == offset, f"{fault}: offset moves")


def check_relative_and_linked_paths():
    # The module field is the bare name of the program's own file whatever path started it:
    # an absolute path, a relative one, the search path, or a symbolic link of another name,
    # which names the file it leads to.
    directory, name = os.path.split(MATPOW)
    for args, cwd in [([MATPOW], None), (["./" + name], directory)]:
        r = run(args, b"x\n", cwd=cwd)
        _, module, message = report_of(r.stderr)
        expect(module == name, f"module {module} for {args}")
        expect(message == "Invalid numeric input.", message)
    env = dict(ENV)
    env["PATH"] = directory + ":" + env["PATH"]
    r = subprocess.run([name], input=b"x\n", capture_output=True, env=env, timeout=60)
    expect(report_of(r.stderr)[1] == name, "started through the search path")
    with tempfile.TemporaryDirectory() as tmp:
        link = os.path.join(tmp, "other-name")
        os.symlink(MATPOW, link)
        expect(os.path.islink(link), "no symbolic link was made")
        r = run([link], b"x\n")
        expect(report_of(r.stderr)[1] == name, "started through a symbolic link")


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
