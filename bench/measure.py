"""Runs every measurement of the benchmark, prints one table and writes it,
with the date and the machine, to bench/RESULTS.md. bench/run builds what
this needs and passes the build directory.

Nothing here is a test: the figures are reported, never judged, and the
run succeeds whatever they are.
"""

import collections
import datetime
import os
import platform
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")
# The part of RESULTS.md from this heading on is written by hand (how the
# tool starts its programs, why its pipe has the size it has, the figures of
# runs on a quieter machine); a new run keeps it.
KEPT = "\n## How the tool compares, and why\n"

NATIVE = os.path.join(BUILD, "native")
WINDOWS = os.path.join(BUILD, "windows")
NOP = os.path.join(NATIVE, "nop")
WRITER = os.path.join(NATIVE, "writer")
READER = os.path.join(NATIVE, "reader")
MEMPROBE = os.path.join(NATIVE, "memprobe")
LAUNCHBENCH = os.path.join(NATIVE, "launchbench")
CPUID_PROBE = os.path.join(NATIVE, "cpuidprobe")
EXECLINE_PIPELINE = shutil.which(
    "pipeline", path="/usr/lib/execline/bin:" + os.environ.get("PATH", ""))
# The binary the .deb ships (a Release build linked with musl, installed
# stripped as cpack installs it), and the same build unstripped, whose
# symbols callgrind needs to say where the instructions go; the same for
# the build with glibc.
SHIPPED_TOOL = os.path.join(BUILD, "tool-installed", "bin", "pipepair")
SYMBOLS_TOOL = os.path.join(BUILD, "tool", "pipepair")
GLIBC_TOOL = os.path.join(BUILD, "tool-glibc-installed", "bin", "pipepair")
GLIBC_SYMBOLS_TOOL = os.path.join(BUILD, "tool-glibc", "pipepair")
# A binary to compare with, such as the same package built from another
# commit, when the caller names one.
BASELINE_TOOL = os.environ.get("PIPEPAIR_BENCH_BASELINE")

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# Every launcher runs with this environment and no other: the C library's
# start-up scans the environment for its tunables, so the instruction
# counts depend on it.
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}

# Rounds of launches, each round interleaving the launchers launch by
# launch.
ROUNDS = 61
LAUNCHES = 40
MEMORY_RUNS = 9
# The real programs' times spread by a third from round to round on a
# shared machine; 21 rounds keep their medians within a few per cent.
REAL_ROUNDS = 21
WINE_LAUNCHES = 30
WINE_ROUNDS = 5

GIB2 = 2 * 1024 ** 3
MIB = 1024 ** 2
# The real programs' data, in /dev/shm: one large file, a tree of many small
# files (copies of a system directory), and the start of that tree's archive
# for gzip.
BIG_BYTES = 2048 * MIB
TREE_SOURCE = "/usr/include"
TREE_COPIES = 2
GZIP_BYTES = 64 * MIB

REFERENCE = "reference (posix_spawn)"
VFORK_FLOOR = "floor: vfork + execve"
PIE_FLOOR = "floor: vfork + execve, static PIE"
MUSL_FLOOR = "floor: vfork + execve, musl"
RAW_FLOOR = "floor: no C library"
PIPEPAIR = "pipepair (the .deb's binary, musl)"
GLIBC = "pipepair, glibc"
GENERIC = "pipepair, POSIX calls only"
BASELINE = "pipepair, baseline"
DYNAMIC = "pipepair, dynamic"
DASH = "dash -c"
UNPRIVILEGED = "pipepair, user nobody"
LAUNCHERS = ([REFERENCE, VFORK_FLOOR, PIE_FLOOR, MUSL_FLOOR, RAW_FLOOR, PIPEPAIR, GLIBC]
             + ([BASELINE] if BASELINE_TOOL else [])
             + [GENERIC, DYNAMIC, DASH, "bash -c", "execline pipeline"])
if not os.path.exists(os.path.join(NATIVE, "rawlaunch")):
    LAUNCHERS.remove(RAW_FLOOR)
if not os.path.exists(os.path.join(NATIVE, "vforklaunch_musl")):
    sys.exit("bench: musl's floor is not built (Debian: musl-tools)")


# Every launcher of our own, and the do-nothing program, runs from a copy in
# one tmpfs folder, each copied the same way just before the run: on a
# disk's file system the form of a file's cached pages (small pages or
# large folios) depends on how the file was written, and it moved the
# launches of two identical binaries apart by up to 6 %. The shells run
# from their installed files.
STAGED = {}


def staged(path):
    return STAGED.get(path, path)


def stage_binaries(folder):
    """Copies each launcher's binary and the do-nothing program into
    folder, readable and executable by every user."""
    os.chmod(folder, 0o755)
    originals = [NOP, SHIPPED_TOOL, GLIBC_TOOL, BASELINE_TOOL] + [
        os.path.join(NATIVE, name) for name in ["reflaunch", "vforklaunch", "vforklaunch_pie",
                                                 "vforklaunch_musl", "rawlaunch"]] + [
        os.path.join(BUILD, name, "pipepair") for name in ["tool-generic", "tool-dynamic"]]
    for index, original in enumerate(path for path in originals if path and os.path.exists(path)):
        copy = os.path.join(folder, "%d-%s" % (index, os.path.basename(original)))
        shutil.copyfile(original, copy)
        os.chmod(copy, 0o755)
        STAGED[original] = copy


def unprivileged_prefix():
    nobody = pwd.getpwnam("nobody")
    return [shutil.which("setpriv"), "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups"]


def pipeline_argv(launcher, first, second):
    """The argument vector with which launcher runs first | second, each a
    program's path and its arguments."""
    first = [staged(first[0])] + first[1:]
    second = [staged(second[0])] + second[1:]
    shell_text = " ".join(map(shlex.quote, first)) + " | " + " ".join(map(shlex.quote, second))
    native = lambda name: staged(os.path.join(NATIVE, name))
    return {
        REFERENCE: [native("reflaunch")] + first + ["|"] + second,
        VFORK_FLOOR: [native("vforklaunch")] + first + ["|"] + second,
        PIE_FLOOR: [native("vforklaunch_pie")] + first + ["|"] + second,
        MUSL_FLOOR: [native("vforklaunch_musl")] + first + ["|"] + second,
        RAW_FLOOR: [native("rawlaunch")] + first + ["|"] + second,
        PIPEPAIR: [staged(SHIPPED_TOOL)] + first + ["|"] + second,
        GLIBC: [staged(GLIBC_TOOL)] + first + ["|"] + second,
        BASELINE: [staged(BASELINE_TOOL)] + first + ["|"] + second,
        GENERIC: [staged(os.path.join(BUILD, "tool-generic", "pipepair"))] + first + ["|"]
        + second,
        UNPRIVILEGED: unprivileged_prefix() + [staged(SHIPPED_TOOL)] + first + ["|"] + second,
        DYNAMIC: [staged(os.path.join(BUILD, "tool-dynamic", "pipepair"))] + first + ["|"]
        + second,
        DASH: ["/usr/bin/dash", "-c", shell_text],
        "bash -c": ["/usr/bin/bash", "-c", shell_text],
        # A block given straight in the argument vector, so nothing is parsed.
        "execline pipeline": [EXECLINE_PIPELINE] + [" " + word for word in first] + [""] + second,
    }[launcher]


def driver_arguments(launchers, first, second):
    arguments = []
    for launcher in launchers:
        arguments += ["--", launcher] + pipeline_argv(launcher, first, second)
    return arguments


def driver_rows(output):
    """A driver's lines: each label with its figures, one a round."""
    rows = {}
    for line in output.splitlines():
        label, *figures = line.split("\t")
        rows[label] = figures
    return rows


def driver_figures(output):
    """winbench's lines: label, median, median ratio."""
    return {label: tuple(map(float, figures)) for label, figures in driver_rows(output).items()}


def run_driver(prefix, arguments):
    return subprocess.run(prefix + arguments, check=True, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, text=True, env=ENVIRONMENT).stdout


def percentile(values, fraction):
    ordered = sorted(values)
    position = fraction * (len(ordered) - 1)
    low = int(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def spread(values):
    """Median, quartiles and extremes."""
    return {"median": percentile(values, 0.5), "q1": percentile(values, 0.25),
            "q3": percentile(values, 0.75), "low": min(values), "high": max(values)}


def paired(rows, label, base):
    """The spread of label's per-round ratios to base's figure in the same
    round."""
    return spread([a / b for a, b in zip(rows[label], rows[base])])


def taskset(cpus):
    return ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []


def measure_launch(cpus):
    """Each launcher's µs per launch and its per-round ratios to the
    reference, to the vfork floor, to musl's vfork floor and to the glibc
    build of the tool."""
    output = run_driver(taskset(cpus) + [LAUNCHBENCH, "time", str(ROUNDS), str(LAUNCHES)],
                        driver_arguments(LAUNCHERS, [NOP], [NOP]))
    rows = {label: list(map(float, figures)) for label, figures in driver_rows(output).items()}
    return {label: {"us": spread(figures), "ref": paired(rows, label, REFERENCE),
                    "floor": paired(rows, label, VFORK_FLOOR),
                    "musl": paired(rows, label, MUSL_FLOOR),
                    "glibc": paired(rows, label, GLIBC)}
            for label, figures in rows.items()}


def callgrind_dumps(argv, scratch):
    """Runs argv under callgrind and returns the dump files of the launcher
    process alone (its own pid), not those of its children: a child that
    shares the launcher's memory runs under valgrind as a copy of it, which
    writes a dump of its own."""
    process = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--dump-before=execve",
         "--callgrind-out-file=" + os.path.join(scratch, "out.%p"),
         "--log-file=" + os.path.join(scratch, "log"), "--"] + argv,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=ENVIRONMENT)
    process.wait()
    own_dump = re.compile(r"out\.%d(\.\d+)?$" % process.pid)
    return sorted(os.path.join(scratch, name) for name in os.listdir(scratch)
                  if own_dump.match(name))


def count_instructions(argv):
    """Instructions of the launcher process alone: callgrind follows no child.
    A launcher that execs a program of its own (execline's pipeline becomes
    program2) is counted up to that exec, where callgrind dumps its counts."""
    with tempfile.TemporaryDirectory() as scratch:
        total = 0
        for name in callgrind_dumps(argv, scratch):
            with open(name) as dump:
                total += sum(int(line.split()[1]) for line in dump
                             if line.startswith("summary:"))
    return total or None


def system_calls(argv):
    """The names of the system calls of the launcher process alone, in
    order: strace without -f."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "log")
        subprocess.run(["strace", "-o", log, "--"] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENVIRONMENT)
        with open(log) as text:
            return [line.split("(", 1)[0] for line in text
                    if not line.startswith(("+++", "---"))]


def measure_cpuid(cpu):
    """What one cpuid instruction costs on the given CPU, in µs, and how
    many each launcher on the C library runs; None where the probe is not
    built (it is x86-64's)."""
    if not os.path.exists(CPUID_PROBE):
        return None
    run = lambda argv: subprocess.run(argv, check=True, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, env=ENVIRONMENT).stdout
    cost = float(run(taskset([cpu]) + [CPUID_PROBE, "time"])) / 1000
    counts = {name: int(run([CPUID_PROBE, "count"] + pipeline_argv(name, [NOP], [NOP])).split()[1])
              for name in [RAW_FLOOR, VFORK_FLOOR, PIE_FLOOR, MUSL_FLOOR, REFERENCE, PIPEPAIR,
                           GLIBC]
              if name in LAUNCHERS}
    return {"cost": cost, "counts": counts}


def calls_beyond(calls, reference):
    """The system calls of one launcher that the other does not make, as
    "name ×count" in the order of their first call."""
    extra = collections.Counter(calls) - collections.Counter(reference)
    names = [name for name in dict.fromkeys(calls) if extra[name]]
    return ", ".join(name + ("" if extra[name] == 1 else " ×%d" % extra[name])
                     for name in names) or "none"


# Where a static glibc program's instructions go, by the functions' names
# in this C library (inclusive counts, so one may hold another of the list):
# the static PIE's relocation, which in a static PIE also sets up the CPU's
# features first; the probing of the caches (cpuid leaf 2, walked
# descriptor by descriptor); the rest of the C library's own set-up; the
# scan of the environment for its tunables; its set-up of the library
# search paths and the malloc that they take; thread-local storage; then
# the program itself and its exit.
START_UP_FUNCTIONS = ["_dl_relocate_static_pie", "handle_intel", "__libc_init_first",
                      "__tunables_init", "_dl_non_dynamic_init", "malloc", "__libc_setup_tls",
                      "main", "exit"]
# The same in musl: the entry (which holds everything after it, and in a
# static PIE first relocates it), the start-up (auxiliary vector,
# thread-local storage, constructors), the program and its exit.
MUSL_START_UP_FUNCTIONS = ["_start_c", "__init_libc", "__init_tls", "libc_start_init", "main",
                           "exit"]


def instructions_by_function(argv):
    """Inclusive instructions of the launcher process in each function that
    callgrind names, from the launcher's own dump."""
    with tempfile.TemporaryDirectory() as scratch:
        counts = collections.Counter()
        for name in callgrind_dumps(argv, scratch):
            annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes",
                                        "--threshold=100", name],
                                       stdout=subprocess.PIPE, text=True).stdout
            for line in annotated.splitlines():
                match = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?\S*:(\S+)", line)
                if match:
                    # A compiler's clone of a function counts as the function.
                    function = match.group(2).split(".")[0]
                    counts[function] = max(counts[function],
                                           int(match.group(1).replace(",", "")))
    return counts


def measure_memory():
    """Each launcher's peak and private KiB (medians) and page faults, from
    runs whose program2 is the memory probe."""
    with tempfile.TemporaryDirectory() as scratch:
        probe_file = os.path.join(scratch, "probe")
        arguments = driver_arguments(LAUNCHERS, [NOP], [MEMPROBE, probe_file])
        output = run_driver([LAUNCHBENCH, "memory", str(MEMORY_RUNS), probe_file], arguments)
    figures = {}
    for label, runs in driver_rows(output).items():
        peak, private, faults = zip(*(map(int, run.split(",")) for run in runs))
        # A launcher that becomes program2 (execline's) leaves the probe no
        # launcher to look at.
        probed = min(peak) > 0 and label != "execline pipeline"
        figures[label] = {"peak": percentile(peak, 0.5) if probed else None,
                          "peak spread": (min(peak), max(peak)) if probed else None,
                          "private": percentile(private, 0.5) if probed else None,
                          "faults": percentile(faults, 0.5)}
    return figures


def make_real_data(scratch):
    """The real programs' input in scratch: big, tree/ and gzip-input."""
    block = os.urandom(MIB)
    with open(os.path.join(scratch, "big"), "wb") as big:
        for _ in range(BIG_BYTES // MIB):
            big.write(block)
    for copy in range(TREE_COPIES):
        shutil.copytree(TREE_SOURCE, os.path.join(scratch, "tree", str(copy)), symlinks=True)
    archive = subprocess.run(["tar", "cf", "-", "-C", scratch, "tree"], check=True,
                             stdout=subprocess.PIPE).stdout
    with open(os.path.join(scratch, "gzip-input"), "wb") as start:
        start.write(archive[:GZIP_BYTES])
    # Readable by the unprivileged user too.
    os.chmod(scratch, 0o755)


DD_WORKLOAD = "dd bs=1M → dd bs=1M"
WRITER_WORKLOAD = "writer → reader, 2 GiB, 64 KiB writes"


def real_workloads(scratch):
    """Each workload's name, program1 and program2, every program by its
    path, as the reference launcher needs."""
    def data(name):
        return os.path.join(scratch, name)

    dd, cat, wc = shutil.which("dd"), shutil.which("cat"), shutil.which("wc")
    tar, gzip = shutil.which("tar"), shutil.which("gzip")
    big = "%d GiB" % (BIG_BYTES // 1024 // MIB)
    return [
        (DD_WORKLOAD + ", " + big, [dd, "if=" + data("big"), "bs=1M"],
         [dd, "of=/dev/null", "bs=1M"]),
        ("cat → wc -c, " + big, [cat, data("big")], [wc, "-c"]),
        ("tar c → tar t, %d × %s" % (TREE_COPIES, TREE_SOURCE),
         [tar, "cf", "-", "-C", scratch, "tree"], [tar, "tf", "-"]),
        ("gzip -1 → gzip -d, %d MiB" % (GZIP_BYTES // MIB),
         [gzip, "-1", "-c", data("gzip-input")], [gzip, "-dc"]),
        (WRITER_WORKLOAD, [WRITER], [READER]),
        ("writer → reader, 2 GiB, 1 MiB writes", [WRITER, str(MIB)], [READER, str(MIB)]),
    ]


def real_launchers():
    """dash first, as the ratios are to dash's."""
    launchers = ([DASH, PIPEPAIR] + ([BASELINE] if BASELINE_TOOL else [])
                 + [GLIBC, GENERIC, REFERENCE])
    # A user other than root is itself the unprivileged user.
    if os.geteuid() == 0 and shutil.which("setpriv"):
        launchers.insert(2, UNPRIVILEGED)
    return launchers


def measure_real(scratch, cpus):
    """For each workload, its figures with each launcher: dash's median
    seconds, and the spread of each launcher's ratio of time to dash's."""
    results = []
    for name, first, second in real_workloads(scratch):
        output = run_driver(taskset(cpus) + [LAUNCHBENCH, "time", str(REAL_ROUNDS), "1"],
                            driver_arguments(real_launchers(), first, second))
        rows = {label: list(map(float, figures)) for label, figures in driver_rows(output).items()}
        results.append((name, {label: {"seconds": spread(figures)["median"] / 1e6,
                                       "dash": paired(rows, label, DASH)}
                               for label, figures in rows.items()}))
    return results


def throughput_of(real):
    """GB/s and the ratio of rates to dash's, from the 64 KiB writer's row."""
    figures = dict(real)[WRITER_WORKLOAD]
    return {label: (GIB2 / figure["seconds"] / 1e9, 1 / figure["dash"]["median"])
            for label, figure in figures.items()}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def measure_wine():
    """pipepair.exe against cmd /c "a | b", both under one Wine server."""
    environment = dict(os.environ, WINEPREFIX=os.path.join(BUILD, "wineprefix"),
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    os.makedirs(environment["WINEPREFIX"], exist_ok=True)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=environment)
    nop = windows_path(os.path.join(WINDOWS, "nop.exe"))
    tool = windows_path(os.path.join(BUILD, "tool-windows", "pipepair.exe"))
    subprocess.run([WINESERVER, "-p"], **quiet)
    try:
        subprocess.run([WINE64, "cmd", "/c", "exit"], check=True, **quiet)
        output = subprocess.run(
            [WINE64, os.path.join(WINDOWS, "winbench.exe"), str(WINE_ROUNDS),
             str(WINE_LAUNCHES), "cmd", 'cmd /c "%s | %s"' % (nop, nop),
             "pipepair", "%s %s | %s" % (tool, nop, nop)],
            check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
            env=environment).stdout
    finally:
        subprocess.run([WINESERVER, "-k"], **quiet)
    return driver_figures(output)


def cpu_idle_times():
    with open("/proc/stat") as stat:
        return {int(fields[0][3:]): int(fields[4]) for fields in map(str.split, stat)
                if fields[0].startswith("cpu") and fields[0] != "cpu"}


def quietest_cpus(count, seconds=3):
    """The usable CPUs that were idle the longest over a few seconds, CPU 0
    (which takes most interrupts) only when there is no other; every
    launcher of a table then runs on the same ones."""
    before = cpu_idle_times()
    time.sleep(seconds)
    after = cpu_idle_times()
    usable = sorted(os.sched_getaffinity(0))
    candidates = [cpu for cpu in usable if cpu != 0] or usable
    ranked = sorted(candidates, key=lambda cpu: (-(after[cpu] - before[cpu]), cpu))
    return sorted(ranked[:count])


def machine_description():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    versions = []
    for package in ["libc6", "musl-dev", "dash", "bash", "execline", "valgrind", "wine64"]:
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
        versions.append("%s %s" % (package, version or "?"))
    return "%s, %s (%d CPUs usable); %s; %s" % (
        platform.node(), model, len(os.sched_getaffinity(0)),
        " ".join(platform.uname()[i] for i in (0, 2, 4)), ", ".join(versions))


def cell(value, form):
    return "–" if value is None else form % value


def ratio_cell(figures):
    """Median ratio, interquartile range and extremes of per-round ratios."""
    if figures is None:
        return "–"
    return "%.3f (%.3f–%.3f; %.3f–%.3f)" % (figures["median"], figures["q1"], figures["q3"],
                                           figures["low"], figures["high"])


def build_launch_table(passes):
    header = ["launcher", "CPUs", "µs per launch", "× reference (quartiles; extremes)",
              "× vfork floor (quartiles; extremes)", "× musl's vfork floor (quartiles; extremes)"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for cpus, figures in passes:
        for launcher in LAUNCHERS:
            figure = figures[launcher]
            lines.append("| " + " | ".join([
                launcher, cpus, "%.1f" % figure["us"]["median"], ratio_cell(figure["ref"]),
                ratio_cell(figure["floor"]), ratio_cell(figure["musl"])]) + " |")
    return "\n".join(lines)


def build_table(instructions, calls, memory, throughput, wine):
    header = ["launcher", "instructions", "× ref", "system calls", "peak KiB", "× ref",
              "private KiB", "× ref", "page faults", "2 GiB GB/s", "× dash", "Wine × cmd"]
    rows = []
    reference_count = instructions.get(REFERENCE)
    reference_memory = memory[REFERENCE]
    for launcher in LAUNCHERS:
        count = instructions.get(launcher)
        own = memory[launcher]
        rate = throughput.get(launcher)
        wine_ratio = wine["pipepair"][1] if launcher == PIPEPAIR else None
        rows.append([
            launcher,
            cell(count, "%d"),
            cell(count / reference_count if count and reference_count else None, "%.3f"),
            cell(len(calls[launcher]) if calls.get(launcher) else None, "%d"),
            cell(own["peak"], "%.0f"),
            cell(own["peak"] / reference_memory["peak"] if own["peak"] else None, "%.3f"),
            cell(own["private"], "%.0f"),
            cell(own["private"] / reference_memory["private"] if own["private"] else None,
                 "%.3f"),
            cell(own["faults"], "%.0f"),
            cell(rate and rate[0], "%.2f"), cell(rate and rate[1], "%.3f"),
            cell(wine_ratio, "%.3f"),
        ])
    rows.append(["cmd /c (Wine)"] + ["–"] * 10 + ["1.000"])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


REAL_NAMES = {PIPEPAIR: "pipepair", UNPRIVILEGED: "pipepair as nobody", BASELINE: "baseline",
              GLIBC: "glibc build",
              GENERIC: "POSIX calls only", REFERENCE: "reference"}


def build_real_table(passes):
    launchers = real_launchers()[1:]
    header = (["workload", "CPUs", "dash s"]
              + ["%s × dash (lowest–highest)" % REAL_NAMES[launcher] for launcher in launchers])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for cpus, results in passes:
        for name, figures in results:
            cells = [name, cpus, "%.3f" % figures[DASH]["seconds"]]
            cells += ["%.3f (%.3f–%.3f)" % tuple(figures[launcher]["dash"][key]
                                                  for key in ("median", "low", "high"))
                      for launcher in launchers]
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def verdict(met):
    return "met" if met else "NOT met"


def real_target_lines(passes):
    lines = []
    for launcher in [PIPEPAIR, UNPRIVILEGED]:
        if launcher not in real_launchers():
            continue
        dd = [figures[launcher]["dash"]["median"] for _, results in passes
              for name, figures in results if name.startswith(DD_WORKLOAD)]
        ratios = [(figures[launcher]["dash"]["median"], name, cpus)
                  for cpus, results in passes for name, figures in results]
        slowest = max(ratios)
        lines += [
            "- %s: dd bs=1M at most 0.77 × dash's time (%s): %s"
            % (REAL_NAMES[launcher], ", ".join("%.3f" % ratio for ratio in dd),
               verdict(max(dd) <= 0.77)),
            "- %s: no workload slower than 1.03 × dash (slowest %.3f, %s on %s): %s"
            % (REAL_NAMES[launcher], slowest[0], slowest[1], slowest[2],
               verdict(slowest[0] <= 1.03)),
        ]
    return lines


def target_lines(pinned, several, instructions, calls, memory, throughput):
    tool, tool_several = pinned[PIPEPAIR], several[PIPEPAIR]
    one = tool["ref"]["median"]
    to_musl, to_musl_several = tool["musl"]["median"], tool_several["musl"]["median"]
    peak = memory[PIPEPAIR]["peak"]
    own_calls, glibc_calls = len(calls[PIPEPAIR]), len(calls[GLIBC])
    rate, glibc_rate = throughput[PIPEPAIR][0], throughput[GLIBC][0]
    lines = [
        "- launch at most 0.50 × the reference on one CPU (%.3f): %s" % (one, verdict(one <= 0.50)),
        "- launch within 10 %% of musl's vfork floor on one CPU (%.3f × that floor): %s"
        % (to_musl, verdict(to_musl <= 1.10)),
        "- launch within 5 %% of musl's vfork floor on three CPUs (%.3f × that floor): %s"
        % (to_musl_several, verdict(to_musl_several <= 1.05)),
        "- peak resident memory at most 160 KiB (%.0f KiB): %s" % (peak, verdict(peak <= 160)),
        "- no more system calls than the glibc build (%d against %d): %s"
        % (own_calls, glibc_calls, verdict(own_calls <= glibc_calls)),
        "- no loss of throughput against the glibc build (2 GiB in 64 KiB writes, any CPU:"
        " %.2f against %.2f GB/s, %.3f × its rate; the rounds' spread is in the table of the"
        " real programs): %s"
        % (rate, glibc_rate, rate / glibc_rate, verdict(rate / glibc_rate >= 0.97)),
        "- paired with the glibc build in the same run: %.3f × its time on one CPU (quartiles"
        " %.3f–%.3f), %.3f × on three; the glibc build %.3f and %.3f × the reference, %.3f ×"
        " glibc's vfork floor on one CPU"
        % (tool["glibc"]["median"], tool["glibc"]["q1"], tool["glibc"]["q3"],
           tool_several["glibc"]["median"], pinned[GLIBC]["ref"]["median"],
           several[GLIBC]["ref"]["median"], pinned[GLIBC]["floor"]["median"]),
        "- musl's vfork floor, for comparison: %.3f × the reference and %.3f × glibc's vfork"
        " floor on one CPU" % (pinned[MUSL_FLOOR]["ref"]["median"],
                               pinned[MUSL_FLOOR]["floor"]["median"]),
        "- the build with POSIX calls only (musl too), for comparison: %.3f and %.3f × the"
        " reference, %.3f × musl's vfork floor on one CPU"
        % (pinned[GENERIC]["ref"]["median"], several[GENERIC]["ref"]["median"],
           pinned[GENERIC]["musl"]["median"]),
        "- the dynamic build (glibc), for comparison: %.3f and %.3f × the reference"
        % (pinned[DYNAMIC]["ref"]["median"], several[DYNAMIC]["ref"]["median"]),
    ]
    if BASELINE_TOOL:
        base_memory, own_memory = memory[BASELINE], memory[PIPEPAIR]
        lines += [
            "- against the baseline binary (%s): launch %.3f × its time on one CPU"
            " (paired: %.3f × musl's floor against its %.3f) and %.3f × on several;"
            " system calls %d against %d; instructions %d against %d; private KiB"
            " %.0f against %.0f; peak KiB %.0f against %.0f; page faults %.0f against %.0f;"
            " 2 GiB throughput %.3f against %.3f × dash"
            % (BASELINE_TOOL,
               pinned[PIPEPAIR]["us"]["median"] / pinned[BASELINE]["us"]["median"],
               to_musl, pinned[BASELINE]["musl"]["median"],
               several[PIPEPAIR]["us"]["median"] / several[BASELINE]["us"]["median"],
               len(calls[PIPEPAIR]), len(calls[BASELINE]),
               instructions[PIPEPAIR], instructions[BASELINE],
               own_memory["private"], base_memory["private"],
               own_memory["peak"], base_memory["peak"],
               own_memory["faults"], base_memory["faults"],
               throughput[PIPEPAIR][1], throughput.get(BASELINE, (0, 0))[1]),
        ]
    return lines


def start_up_lines(functions, launchers, names):
    """Where the instructions of the given launchers go, by function."""
    launchers = [launcher for launcher in launchers if launcher in functions]
    header = ["function (inclusive instructions)"] + launchers
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for function in ["total"] + names:
        cells = [functions[launcher].get(function) for launcher in launchers]
        if any(cells):
            lines.append("| " + " | ".join([function] + [cell(value, "%d") for value in cells])
                         + " |")
    return lines


def start_up_cost(functions):
    """Instructions outside main and exit: the C library's start-up, and in
    a static PIE its relocation."""
    return functions["total"] - functions.get("main", 0) - functions.get("exit", 0)


def distance_lines(pinned, instructions, calls, memory, functions, cpuid):
    """What lies between the tool and the floors, each item measured in this
    run where it can be."""
    raw = pinned.get(RAW_FLOOR)
    tool = pinned[PIPEPAIR]
    musl_floor, tool_functions = functions[MUSL_FLOOR], functions[PIPEPAIR]
    lines = [
        "On one CPU the tool takes %.3f × the reference and %.3f × musl's vfork floor;"
        % (tool["ref"]["median"], tool["musl"]["median"]),
        "musl's vfork floor takes %.3f × the reference and glibc's %.3f ×"
        % (pinned[MUSL_FLOOR]["ref"]["median"], pinned[VFORK_FLOOR]["ref"]["median"]),
    ]
    if raw:
        lines[-1] += (", the floor without a C library %.3f × the reference (%.3f × musl's"
                      " floor)." % (raw["ref"]["median"], raw["musl"]["median"]))
    else:
        lines[-1] += "."
    lines += [
        "",
        "- System calls of the tool beyond musl's vfork floor's: %s (and the floor's that"
        % calls_beyond(calls[PIPEPAIR], calls[MUSL_FLOOR]),
        "  it does without: %s). Its own lines are the writes; the others check the"
        % calls_beyond(calls[MUSL_FLOOR], calls[PIPEPAIR]),
        "  standard descriptors, set SIGPIPE and SIGCHLD, decide and set the pipe's size,",
        "  check program1 before it is held back, and block signals around the starts.",
        "- Private memory: %.0f KiB against musl's floor's %.0f, glibc's floor's %.0f and"
        % (memory[PIPEPAIR]["private"], memory[MUSL_FLOOR]["private"],
           memory[VFORK_FLOOR]["private"]),
        "  the no-libc floor's %s; page faults %.0f against %.0f, %.0f and %s."
        % (cell(memory[RAW_FLOOR]["private"] if raw else None, "%.0f"),
           memory[PIPEPAIR]["faults"], memory[MUSL_FLOOR]["faults"],
           memory[VFORK_FLOOR]["faults"],
           cell(memory[RAW_FLOOR]["faults"] if raw else None, "%.0f")),
        "- musl's start-up, before main and besides exit: %d instructions of its vfork"
        % start_up_cost(musl_floor),
        "  floor's %d, and %d of the tool's %d (its relocation of itself as a static PIE"
        % (musl_floor["total"], start_up_cost(tool_functions), tool_functions["total"]),
        "  included). The tool's main runs %d instructions, the floor's %d."
        % (tool_functions.get("main", 0), musl_floor.get("main", 0)),
    ]
    glibc_floor, glibc_tool = functions[VFORK_FLOOR], functions[GLIBC]
    lines += [
        "- glibc's static start-up, for the glibc build: %d instructions of glibc's vfork"
        % start_up_cost(glibc_floor),
        "  floor's %d, and %d of the glibc build's %d (its relocation as a static PIE,"
        % (glibc_floor["total"], start_up_cost(glibc_tool), glibc_tool["total"]),
        "  with the set-up of the CPU's features that it runs first, %d). Of the floor's:"
        % glibc_tool.get("_dl_relocate_static_pie", 0),
        "  the scan of the environment for tunables %d, the probing of the caches (cpuid"
        % glibc_floor.get("__tunables_init", 0),
        "  leaf 2) %d, the library search paths and their malloc %d, thread-local"
        % (glibc_floor.get("handle_intel", 0), glibc_floor.get("_dl_non_dynamic_init", 0)),
        "  storage %d. The floor without a C library runs %s instructions in all."
        % (glibc_floor.get("__libc_setup_tls", 0),
           cell(functions.get(RAW_FLOOR, {}).get("total"), "%d")),
        "- glibc's static PIE: its vfork floor linked as one takes %.3f × glibc's vfork floor."
        % pinned[PIE_FLOOR]["floor"]["median"],
    ]
    if cpuid:
        floor_us = pinned[VFORK_FLOOR]["us"]["median"]
        floor_cpuids = cpuid["counts"][VFORK_FLOOR]
        lines += [
            "- The CPU's identification: one cpuid instruction takes %.1f µs on this machine"
            % cpuid["cost"],
            "  (a hypervisor answers it); glibc's start-up runs %d of them (the glibc build"
            % floor_cpuids,
            "  %d, the reference %d), about %.0f µs of glibc's vfork floor's %.0f µs a launch;"
            % (cpuid["counts"][GLIBC], cpuid["counts"][REFERENCE], floor_cpuids * cpuid["cost"],
               floor_us),
            "  musl's runs %d (its floor), the tool %d, the floor without a C library %s."
            % (cpuid["counts"][MUSL_FLOOR], cpuid["counts"][PIPEPAIR],
               cell(cpuid["counts"].get(RAW_FLOOR), "%d")),
        ]
    return lines


def measure_and_report():
    started = datetime.datetime.now(datetime.timezone.utc)
    load_at_start = os.getloadavg()
    step = lambda text: print("bench: " + text, file=sys.stderr, flush=True)
    [cpu] = quietest_cpus(1)
    step("launch overhead, pinned to CPU %d" % cpu)
    pinned = measure_launch([cpu])
    cpus = quietest_cpus(3)
    step("launch overhead, on CPUs %s" % ",".join(map(str, cpus)))
    several = measure_launch(cpus)
    step("instructions (callgrind) and system calls (strace)")
    instructions = {name: count_instructions(pipeline_argv(name, [NOP], [NOP]))
                    for name in LAUNCHERS}
    calls = {name: system_calls(pipeline_argv(name, [NOP], [NOP])) for name in LAUNCHERS}
    symbol_argv = {PIPEPAIR: [SYMBOLS_TOOL, NOP, "|", NOP],
                   GLIBC: [GLIBC_SYMBOLS_TOOL, NOP, "|", NOP]}
    step("the CPU's identification (cpuid)")
    cpuid = measure_cpuid(cpu)
    functions = {}
    for name in [RAW_FLOOR, VFORK_FLOOR, MUSL_FLOOR, REFERENCE, PIPEPAIR, GLIBC]:
        if name in LAUNCHERS:
            functions[name] = instructions_by_function(
                symbol_argv.get(name, pipeline_argv(name, [NOP], [NOP])))
            functions[name]["total"] = instructions[name]
    step("memory")
    memory = measure_memory()
    pair = quietest_cpus(2)
    with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="pipepair-bench-") as scratch:
        step("real programs: data in " + scratch)
        make_real_data(scratch)
        step("real programs, pinned to CPUs %d and %d" % tuple(pair))
        real_pinned = measure_real(scratch, pair)
        step("real programs, unpinned")
        real_unpinned = measure_real(scratch, None)
    passes = [("%d,%d" % tuple(pair), real_pinned), ("any", real_unpinned)]
    step("Windows build under Wine")
    wine = measure_wine()
    load_at_end = os.getloadavg()

    launch_table = build_launch_table([(str(cpu), pinned), (",".join(map(str, cpus)), several)])
    table = build_table(instructions, calls, memory, throughput_of(real_unpinned), wine)
    targets = target_lines(pinned, several, instructions, calls, memory,
                           throughput_of(real_unpinned))
    start_up = (start_up_lines(functions, [MUSL_FLOOR, PIPEPAIR], MUSL_START_UP_FUNCTIONS) + [""]
                + start_up_lines(functions, [RAW_FLOOR, VFORK_FLOOR, REFERENCE, GLIBC],
                                 START_UP_FUNCTIONS))
    distance = distance_lines(pinned, instructions, calls, memory, functions, cpuid)
    real_table = build_real_table(passes)
    real_targets = real_target_lines(passes)
    for block in [[launch_table], [table], targets, distance, start_up, [real_table],
                  real_targets]:
        print("\n".join(block))

    report = [
        "# Benchmark results",
        "",
        "Written by `bench/run` on %s." % started.strftime("%Y-%m-%d %H:%M UTC"),
        "",
        "Machine: %s." % machine_description(),
        "",
        "Load average (1, 5, 15 minutes) at the start %.1f, %.1f, %.1f; at the end"
        % load_at_start,
        "%.1f, %.1f, %.1f. Other work on the machine during the run makes each figure"
        % load_at_end,
        "noisier; the launchers are interleaved launch by launch, so each ratio",
        "compares launches that met the same load.",
        "",
        "## Launch",
        "",
        launch_table,
        "",
        "## Instructions, system calls, memory, throughput",
        "",
        table,
        "",
        "Targets on POSIX, for the .deb's binary (reported, not enforced):",
        "",
    ] + targets + [
        "",
        "## Between the tool and the floors",
        "",
    ] + distance + [
        "",
        "Where the instructions go, by function (callgrind, inclusive; the tool's",
        "and the glibc build's rows from their unstripped twins, which run the same",
        "code), first in musl's functions, then in glibc's:",
        "",
    ] + start_up + [
        "",
        "How to read it:",
        "",
        "- launch: microseconds per launch of a pipeline of two do-nothing static",
        "  programs (no C library), %d rounds of %d launches each. Within a round the"
        % (ROUNDS, LAUNCHES),
        "  launchers take turns launch by launch, in an order drawn at random for each",
        "  launch (a fixed rotation made the launcher after a slow one about 8 % slower",
        "  pinned). A launch is timed from its start until the launcher and every",
        "  process it left behind have ended (the driver is their subreaper and",
        "  collects a program1 that its launcher did not wait for), the same for",
        "  every launcher. × reference, × vfork floor and × musl's vfork floor: the",
        "  median of the per-round ratios to that launcher's time in the same round,",
        "  the quartiles and the",
        "  extremes. CPUs: everything pinned with taskset to the CPUs idle the",
        "  longest over 3 seconds before the measurement (CPU 0 excluded), the same",
        "  for every launcher.",
        "- reference: bench/reflaunch.c (one pipe, two posix_spawn calls, one wait);",
        "  vfork floor: bench/vforklaunch.c, the same shape with vfork and execve,",
        "  static, on glibc; the same as a static PIE with packed relocations, linked",
        "  as the glibc build is; musl's: the same source built static with musl-gcc;",
        "  no C library: bench/rawlaunch.c, the same in raw system calls (-nostdlib),",
        "  the floor for any launcher.",
        "- Files: every launcher of ours and the do-nothing program run from copies",
        "  made the same way into one tmpfs folder just before the run (on a disk's",
        "  file system the form of a file's cached pages depends on how it was",
        "  written, and moved two identical binaries apart by up to 6 %); the",
        "  shells run from their installed files.",
        "- pipepair (the .deb's binary, musl): the Release build that",
        "  `scripts/package` makes (-DPIPEPAIR_MUSL=ON, a static PIE on musl),",
        "  installed stripped as cpack installs it; glibc: the same sources as a",
        "  static PIE on glibc (-DPIPEPAIR_MUSL=OFF), installed the same way; POSIX",
        "  calls only: the musl build configured with -DPIPEPAIR_GENERIC_POSIX=ON;",
        "  dynamic: glibc, -DPIPEPAIR_STATIC=OFF.",
        "- Environment: every launcher runs with exactly %s (the C library's"
        % " ".join("%s=%s" % item for item in sorted(ENVIRONMENT.items())),
        "  start-up reads its tunables from the environment, so the instructions",
        "  depend on it).",
        "- instructions: callgrind's count for the launcher process alone, from",
        "  its own dump file (a child that shares its memory runs as a copy under",
        "  valgrind and writes one of its own; execline's pipeline is counted up to",
        "  its exec of program2); system calls: strace's lines for the launcher alone.",
        "- peak KiB and private KiB: the launcher's VmHWM and the Anonymous pages of",
        "  its smaps (data it wrote, heap, stacks, the pages its relocation wrote),",
        "  read by a probe run as program2 while the launcher waits for it; the",
        "  median of %d runs. page faults: the launcher's minor faults over its life"
        % MEMORY_RUNS,
        "  (ru_minflt; it is forked, so a few are the driver's copy's before the",
        "  exec, the same for every launcher). execline's pipeline becomes program2,",
        "  so the probe cannot see it.",
        "- 2 GiB: the writer → reader row of the real programs below (64 KiB",
        "  writes, any CPU); × dash is the ratio of rates.",
        "- Wine: the Windows build (static, as always) against `cmd /c \"a | b\"` with",
        "  do-nothing Windows programs, %d launches a run, median ratio of %d rounds."
        % (WINE_LAUNCHES, WINE_ROUNDS),
        "  Wine is not Windows: this says nothing about the tool's speed there.",
        "",
        "## Real programs through the pipe",
        "",
        real_table,
        "",
        "Targets (reported, not enforced):",
        "",
    ] + real_targets + [
        "",
        "How to read it:",
        "",
        "- Each workload runs once a round with each launcher, the launchers",
        "  taking turns, %d rounds; data in /dev/shm (a file of" % REAL_ROUNDS,
        "  random bytes; %d copies of %s; the first %d MiB of their tar archive"
        % (TREE_COPIES, TREE_SOURCE, GZIP_BYTES // MIB),
        "  for gzip), every output to /dev/null. dash s: dash's median time in",
        "  seconds. Each other cell: the median of the ratios of time to dash's",
        "  run in the same round, lower is faster, and the lowest and highest of",
        "  those ratios. CPUs: the two CPUs idle the longest, or unpinned.",
        "- pipepair: the .deb's binary, run by the benchmark's user (%s). The tool"
        % pwd.getpwuid(os.geteuid()).pw_name,
        "  gives its pipe 1 MiB for a user that it takes the kernel's pipe limits",
        "  not to bind (root holding CAP_SYS_ADMIN outside a user namespace), and",
        "  256 KiB to every other user; as nobody: the same binary started",
        "  through setpriv as user nobody, so with 256 KiB (setpriv's own exec is",
        "  in its time). POSIX calls only: the system's pipe (64 KiB).",
        "- reference: bench/reflaunch.c; it keeps the system's default pipe",
        "  (64 KiB), so it shows what the pipe's size alone is worth.",
        "- writer → reader: our writer sends 2 GiB to our reader, both in 64 KiB",
        "  or both in 1 MiB calls; the reader fails unless all 2 GiB arrived.",
        "",
    ]
    kept = kept_part()
    with open(RESULTS, "w") as out:
        out.write("\n".join(report))
        out.write(kept)
    step("written to " + RESULTS)


def kept_part():
    """What RESULTS.md holds from the heading KEPT on, or nothing."""
    try:
        with open(RESULTS) as old:
            text = old.read()
    except FileNotFoundError:
        return ""
    at = text.find(KEPT)
    return text[at:] if at >= 0 else ""


def main():
    with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="pipepair-bench-binaries-") as folder:
        stage_binaries(folder)
        measure_and_report()


if __name__ == "__main__":
    main()
