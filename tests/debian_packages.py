#!/usr/bin/env python3
"""The set-up of `make test` and `make run`: .ci/install-debian-packages against fakes of
dpkg-query (which says installed every package but the ones the case hides), id, sudo,
apt-get and cmake, on a PATH that holds nothing else of the system's package tools, so that
no case can install anything.

Usage: debian_packages.py SOURCE_DIR

Exits 0 when every case holds, 1 when one does not."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(SOURCE, ".ci", "install-debian-packages")

# Each fake writes the command it stands for to the log, one line per call.
FAKES = {
    "dpkg-query": r"""#!/bin/sh
printf '%s\n' "dpkg-query $*" >> "$FAKE_LOG"
[ "$1" = -W ] && [ "$2" = '-f=${Package} ${Status}\n' ] || { echo "dpkg-query: unexpected $*" >&2; exit 2; }
shift 2
for package in "$@"; do
  case " $FAKE_HIDDEN " in
    *" $package "*) echo "$package unknown ok not-installed" ;;
    *) echo "$package install ok installed" ;;
  esac
done
""",
    "id": r"""#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
""",
    # A sudo that runs the command without a question, or one that would ask for a password.
    "sudo": r"""#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
[ "$1" = -n ] || exit 2
[ "$FAKE_SUDO" = free ] || { echo "sudo: a password is required" >&2; exit 1; }
shift
exec "$@"
""",
    "apt-get": r"""#!/bin/sh
echo "apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >> "$FAKE_LOG"
""",
    "cmake": r"""#!/bin/sh
echo "cmake $*" >> "$FAKE_LOG"
""",
}
# What the script and make need of the system, each linked by name into the fakes' folder.
TOOLS = ["bash", "dirname", "env", "sort", "xargs", "make", "sh", "true", "nproc"]


def run_setup(folder, command, uid=1000, sudo="asks", hidden=()):
    """Runs the command with the fakes first on PATH: its status, its output (both streams)
    and the fakes' log."""
    bin_dir = os.path.join(folder, "bin")
    log = os.path.join(folder, "log")
    if os.path.exists(log):
        os.remove(log)
    env = {"PATH": bin_dir, "FAKE_LOG": log, "FAKE_UID": str(uid), "FAKE_SUDO": sudo or "",
           "FAKE_HIDDEN": " ".join(hidden), "LC_ALL": "C", "MAKEFLAGS": ""}
    sudo_fake = os.path.join(bin_dir, "sudo")
    if sudo is None and os.path.exists(sudo_fake):
        os.remove(sudo_fake)
    elif sudo is not None:
        write_fake(bin_dir, "sudo")
    result = subprocess.run(command, cwd=SOURCE, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=60)
    calls = []
    if os.path.exists(log):
        with open(log) as f:
            calls = f.read().splitlines()
    return result.returncode, result.stdout.decode(), calls


def write_fake(bin_dir, name):
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write(FAKES[name])
    os.chmod(path, 0o755)


def make_fakes(folder):
    bin_dir = os.path.join(folder, "bin")
    os.mkdir(bin_dir)
    for name in FAKES:
        write_fake(bin_dir, name)
    for tool in TOOLS:
        found = shutil.which(tool)
        if found is None:
            raise SystemExit(f"{tool} is missing")
        os.symlink(found, os.path.join(bin_dir, tool))


def install_lines(output):
    return [line for line in output.splitlines() if line.startswith("apt-get install")]


def apt_calls(calls):
    return [call for call in calls if not call.startswith("dpkg-query")]


# The lines of .ci/debian-packages: name -> its entries.
def package_lines():
    lines = {}
    name = None
    with open(os.path.join(SOURCE, ".ci", "debian-packages")) as f:
        for line in f:
            line = line.split("#")[0]
            if not line.strip():
                continue
            match = re.match(r"([\w-]+):(.*)", line)
            if match:
                name = match.group(1)
                lines[name] = match.group(2).split()
            else:
                lines[name] += line.split()
    return lines


def configure_presets():
    with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
        presets = json.load(f)["configurePresets"]
    return [preset["name"] for preset in presets if not preset.get("hidden")]


FAILURES = []


def expect(condition, what, output, calls):
    if not condition:
        FAILURES.append(f"{what}\n  output: {output!r}\n  calls: {calls}")


# Where the packages are missing: (case, uid, sudo, hidden, names, the status, the commands
# the fakes see after dpkg-query, the one apt-get line printed or None).
NONINTERACTIVE = "DEBIAN_FRONTEND=noninteractive"
MISSING_CASES = [
    ("nothing missing, nothing said or run", 1000, "asks", [], ["release"], 0, [], None),
    ("as root: apt-get update, then the missing ones installed", 0, "asks",
     ["libgmp-dev", "libgtest-dev"], ["release"], 0,
     ["apt-get update (DEBIAN_FRONTEND=)",
      f"apt-get install -y libgmp-dev libgtest-dev ({NONINTERACTIVE})"], None),
    ("through a sudo that asks nothing", 1000, "free", ["libgmp-dev"], ["sanitize"], 0,
     ["sudo -n true", "sudo -n apt-get update", "apt-get update (DEBIAN_FRONTEND=)",
      f"sudo -n env {NONINTERACTIVE} apt-get install -y libgmp-dev",
      f"apt-get install -y libgmp-dev ({NONINTERACTIVE})"], None),
    ("a sudo that would ask: the line to run, and a stop", 1000, "asks",
     ["libgmock-dev", "libgmp-dev"], ["release"], 1, ["sudo -n true"],
     "apt-get install libgmock-dev libgmp-dev"),
    ("no sudo: the line to run, and a stop", 1000, None, ["libgmp-dev"], ["portable"], 1, [],
     "apt-get install libgmp-dev"),
    ("a line named by another's, twice removed", 1000, None, ["libgtest-dev"],
     ["bench-portable"], 1, [], "apt-get install libgtest-dev"),
    ("every build's common line", 1000, None, ["cmake"], ["windows"], 1, [],
     "apt-get install cmake"),
    ("only the named builds' packages", 1000, None, ["chromium", "libgmp-dev"], ["wasm"], 1, [],
     "apt-get install chromium"),
    ("several builds at once", 1000, None, ["chromium", "libgmp-dev", "wine64"],
     ["wasm", "release"], 1, [], "apt-get install chromium libgmp-dev"),
]


def main():
    lines = package_lines()
    with tempfile.TemporaryDirectory() as folder:
        make_fakes(folder)
        for case, uid, sudo, hidden, names, status, commands, printed in MISSING_CASES:
            got_status, output, calls = run_setup(folder, [SCRIPT] + names, uid, sudo, hidden)
            print(f"{case}: status {got_status}; run {apt_calls(calls)}; printed {install_lines(output)}")
            expect(got_status == status, f"{case}: status {got_status}, expected {status}",
                   output, calls)
            expect(apt_calls(calls) == commands, f"{case}: the commands run", output, calls)
            expect(install_lines(output) == ([printed] if printed else []),
                   f"{case}: the apt-get line", output, calls)
            if printed is None and status == 0 and not commands:
                expect(output == "", f"{case}: said something", output, calls)

        # Every preset has its line, and every line's packages are looked at: with all of
        # them hidden the line printed names each package of the line and of those it names.
        for preset in configure_presets():
            expect(preset in lines, f"no line for the preset {preset}", "", [])
            everything = [entry for entries in lines.values() for entry in entries
                          if not entry.startswith("@")]
            got_status, output, calls = run_setup(folder, [SCRIPT, preset], hidden=everything)
            printed = install_lines(output)
            expect(got_status == 1 and len(printed) == 1,
                   f"{preset}: status {got_status}, {len(printed)} apt-get lines", output, calls)
            wanted, queue = set(lines["all"]), [preset]
            while queue:
                for entry in lines.get(queue.pop(), []):
                    if entry.startswith("@"):
                        queue.append(entry[1:])
                    else:
                        wanted.add(entry)
            expect(printed and printed[0].split()[2:] == sorted(wanted),
                   f"{preset}: the packages named", output, calls)

        got_status, output, calls = run_setup(folder, [SCRIPT, "no-such-build"])
        expect(got_status == 2 and "no line for no-such-build" in output,
               f"an unknown build: status {got_status}", output, calls)

        # make stops before it configures or builds anything, for each of its commands.
        for goal in (["test"], ["run"], ["test", "PRESET=wasm"], ["run", "PRESET=windows"]):
            got_status, output, calls = run_setup(folder, ["make", "--no-print-directory"] + goal,
                                                  hidden=["cmake", "chromium", "wine64"])
            print(f"make {' '.join(goal)}: status {got_status}, {install_lines(output)}")
            expect(got_status != 0 and len(install_lines(output)) == 1
                   and not any(call.startswith("cmake") for call in calls),
                   f"make {' '.join(goal)}: status {got_status}", output, calls)

    # CI installs, at once, the lines of every preset it tests.
    with open(os.path.join(SOURCE, ".ci", "run")) as f:
        ci = f.read()
    installed = re.search(r"^\.ci/install-debian-packages (.*)$", ci, re.M)
    tested = set(re.findall(r"make test PRESET=([\w-]+)", ci)) | {"release"}
    expect(installed is not None and tested <= set(installed.group(1).split()),
           f".ci/run tests {sorted(tested)} but installs for "
           f"{installed and installed.group(1)}", "", [])

    for failure in FAILURES:
        print(failure)
    print(f"{len(MISSING_CASES)} cases of missing packages, {len(configure_presets())} presets: "
          f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
