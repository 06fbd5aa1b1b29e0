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
LAUNCHBENCH = os.path.join(NATIVE, "launchbench")
EXECLINE_PIPELINE = shutil.which(
    "pipeline", path="/usr/lib/execline/bin:" + os.environ.get("PATH", ""))

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# Launches per timed run, and rounds of alternating runs.
LAUNCHES = 200
ROUNDS = 11
MEMORY_RUNS = 9
REAL_ROUNDS = 11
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

REFERENCE = "reference"
PIPEPAIR = "pipepair, static (the .deb's)"
DYNAMIC = "pipepair, dynamic"
DASH = "dash -c"
UNPRIVILEGED = "pipepair, user nobody"
LAUNCHERS = [REFERENCE, PIPEPAIR, DYNAMIC, DASH, "bash -c", "execline pipeline"]


def unprivileged_prefix():
    nobody = pwd.getpwnam("nobody")
    return [shutil.which("setpriv"), "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups"]


def pipeline_argv(launcher, first, second):
    """The argument vector with which launcher runs first | second, each a
    program's path and its arguments."""
    shell_text = " ".join(map(shlex.quote, first)) + " | " + " ".join(map(shlex.quote, second))
    tool = os.path.join(BUILD, "tool", "pipepair")
    return {
        REFERENCE: [os.path.join(NATIVE, "reflaunch")] + first + ["|"] + second,
        PIPEPAIR: [tool] + first + ["|"] + second,
        UNPRIVILEGED: unprivileged_prefix() + [tool] + first + ["|"] + second,
        DYNAMIC: [os.path.join(BUILD, "tool-dynamic", "pipepair")] + first + ["|"] + second,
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


def driver_figures(output):
    """A driver's lines: label, median, median ratio and, from launchbench,
    the lowest and highest ratio."""
    figures = {}
    for line in output.splitlines():
        label, *numbers = line.split("\t")
        figures[label] = tuple(map(float, numbers))
    return figures


def run_driver(prefix, arguments):
    output = subprocess.run(prefix + arguments, check=True, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, text=True).stdout
    return driver_figures(output)


def measure_launch(pinned_cpu):
    prefix = ["taskset", "-c", str(pinned_cpu)] if pinned_cpu is not None else []
    return run_driver(prefix + [LAUNCHBENCH, "time", str(ROUNDS), str(LAUNCHES)],
                      driver_arguments(LAUNCHERS, [NOP], [NOP]))


def count_instructions(argv):
    """Instructions of the launcher process alone: callgrind follows no child.
    A launcher that execs a program of its own (execline's pipeline becomes
    program2) is counted up to that exec, where callgrind dumps its counts."""
    with tempfile.TemporaryDirectory() as scratch:
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", "--dump-before=execve",
             "--callgrind-out-file=" + os.path.join(scratch, "out.%p"),
             "--log-file=" + os.path.join(scratch, "log"), "--"] + argv,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.wait()
        own_dump = re.compile(r"out\.%d(\.\d+)?$" % process.pid)
        total = 0
        for name in os.listdir(scratch):
            if own_dump.match(name):
                with open(os.path.join(scratch, name)) as dump:
                    total += sum(int(line.split()[1]) for line in dump
                                 if line.startswith("summary:"))
    return total or None


def system_calls(argv):
    """The names of the system calls of the launcher process alone, in
    order: strace without -f."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "log")
        subprocess.run(["strace", "-o", log, "--"] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log) as text:
            return [line.split("(", 1)[0] for line in text
                    if not line.startswith(("+++", "---"))]


def calls_beyond(calls, reference):
    """The system calls of one launcher that the other does not make, as
    "name ×count" in the order of their first call."""
    extra = collections.Counter(calls) - collections.Counter(reference)
    names = [name for name in dict.fromkeys(calls) if extra[name]]
    return ", ".join(name + ("" if extra[name] == 1 else " ×%d" % extra[name])
                     for name in names)


def instructions_in(argv, function):
    """Instructions of the launcher process spent in one function and what
    it calls, by callgrind's inclusive count."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-before=execve",
                        "--callgrind-out-file=" + out + ".%p",
                        "--log-file=" + os.path.join(scratch, "log"), "--"] + argv,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        first = sorted(name for name in os.listdir(scratch) if name.startswith("out."))[0]
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes",
                                    os.path.join(scratch, first)],
                                   stdout=subprocess.PIPE, text=True).stdout
    for line in annotated.splitlines():
        if ":" + function + " " in line:
            return int(line.split()[0].replace(",", ""))
    return 0


def measure_memory():
    arguments = driver_arguments(LAUNCHERS, [NOP], [NOP]) + ["--", "nop", NOP]
    return run_driver([LAUNCHBENCH, "memory", str(MEMORY_RUNS)], arguments)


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
    """dash first, as the driver's ratios are to the first command."""
    launchers = [DASH, PIPEPAIR, REFERENCE]
    # A user other than root is itself the unprivileged user.
    if os.geteuid() == 0 and shutil.which("setpriv"):
        launchers.insert(2, UNPRIVILEGED)
    return launchers


def measure_real(scratch, cpus):
    """For each workload, its figures with each launcher: seconds, and the
    median, lowest and highest ratio of time to dash's."""
    prefix = ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []
    results = []
    for name, first, second in real_workloads(scratch):
        rows = run_driver(prefix + [LAUNCHBENCH, "time", str(REAL_ROUNDS), "1"],
                          driver_arguments(real_launchers(), first, second))
        results.append((name, {label: (figure / 1e6, *ratios)
                               for label, (figure, *ratios) in rows.items()}))
    return results


def throughput_of(real):
    """GB/s and the ratio of rates to dash's, from the 64 KiB writer's row."""
    figures = dict(real)[WRITER_WORKLOAD]
    return {label: (GIB2 / seconds / 1e9, 1 / ratio)
            for label, (seconds, ratio, _, _) in figures.items()}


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


def pinned_cpu_choice(count):
    """The highest CPUs this process may use: CPU 0 takes most interrupts."""
    return sorted(os.sched_getaffinity(0))[-count:]


def machine_description():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    versions = []
    for package in ["libc6", "dash", "bash", "execline", "valgrind", "wine64"]:
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
        versions.append("%s %s" % (package, version or "?"))
    return "%s, %s (%d CPUs usable); %s; %s" % (
        platform.node(), model, len(os.sched_getaffinity(0)),
        " ".join(platform.uname()[i] for i in (0, 2, 4)), ", ".join(versions))


def cell(value, form):
    return "–" if value is None else form % value


def build_table(pinned, unpinned, instructions, calls, memory, throughput, wine):
    header = ["launcher", "launch µs (1 CPU)", "× ref", "launch µs (any CPU)", "× ref",
              "instructions", "× ref", "system calls", "peak KiB", "× ref",
              "2 GiB GB/s", "× dash", "Wine × cmd"]
    rows = []
    for launcher in LAUNCHERS:
        one, every = pinned.get(launcher), unpinned.get(launcher)
        count, reference_count = instructions.get(launcher), instructions.get(REFERENCE)
        peak = memory.get(launcher)
        rate = throughput.get(launcher)
        wine_ratio = wine["pipepair"][1] if launcher == PIPEPAIR else None
        rows.append([
            launcher,
            cell(one and one[0], "%.1f"), cell(one and one[1], "%.3f"),
            cell(every and every[0], "%.1f"), cell(every and every[1], "%.3f"),
            cell(count, "%d"),
            cell(count / reference_count if count and reference_count else None, "%.3f"),
            cell(len(calls[launcher]) if calls.get(launcher) else None, "%d"),
            cell(peak and peak[0], "%.0f"), cell(peak and peak[1], "%.3f"),
            cell(rate and rate[0], "%.2f"), cell(rate and rate[1], "%.3f"),
            cell(wine_ratio, "%.3f"),
        ])
    rows.append(["cmd /c (Wine)"] + ["–"] * 11 + ["1.000"])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


REAL_NAMES = {PIPEPAIR: "pipepair", UNPRIVILEGED: "pipepair as nobody",
              REFERENCE: "reference"}


def build_real_table(passes):
    launchers = real_launchers()[1:]
    header = (["workload", "CPUs", "dash s"]
              + ["%s × dash (lowest–highest)" % REAL_NAMES[launcher] for launcher in launchers])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for cpus, results in passes:
        for name, figures in results:
            cells = [name, cpus, "%.3f" % figures[DASH][0]]
            cells += ["%.3f (%.3f–%.3f)" % figures[launcher][1:] for launcher in launchers]
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def verdict(met):
    return "met" if met else "NOT met"


def real_target_lines(passes):
    lines = []
    for launcher in [PIPEPAIR, UNPRIVILEGED]:
        if launcher not in real_launchers():
            continue
        dd = [figures[launcher][1] for _, results in passes
              for name, figures in results if name.startswith(DD_WORKLOAD)]
        ratios = [(figures[launcher][1], name, cpus)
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


def target_lines(pinned, unpinned, instructions, calls, memory, throughput):
    instruction_ratio = instructions[PIPEPAIR] / instructions[REFERENCE]
    return [
        "- launch at most 1.00 × the reference on one CPU (%.3f) and below 1.05 × on"
        " any CPU (%.3f): %s" % (pinned[PIPEPAIR][1], unpinned[PIPEPAIR][1],
                                 verdict(pinned[PIPEPAIR][1] <= 1.00
                                         and unpinned[PIPEPAIR][1] < 1.05)),
        "- at most 40 system calls for the launcher (%d): %s"
        % (len(calls[PIPEPAIR]), verdict(len(calls[PIPEPAIR]) <= 40)),
        "- launcher instructions at most 1.2 × the reference's (%.3f): %s"
        % (instruction_ratio, verdict(instruction_ratio <= 1.2)),
        "- peak memory at most the reference's + 10 %% (%.3f): %s"
        % (memory[PIPEPAIR][1], verdict(memory[PIPEPAIR][1] <= 1.10)),
        "- throughput at least 0.97 × dash's (%.3f): %s"
        % (throughput[PIPEPAIR][1], verdict(throughput[PIPEPAIR][1] >= 0.97)),
        "- the dynamic build, for comparison: launch %.3f and %.3f × the reference"
        % (pinned[DYNAMIC][1], unpinned[DYNAMIC][1]),
    ]


def distance_lines(pinned, instructions, relocation, calls):
    """What the tool does beyond the reference, each item measured in this
    run where it can be."""
    beyond = instructions[PIPEPAIR] - instructions[REFERENCE]
    return [
        "The goal beyond these targets is 0.85 × the reference on one CPU (now %.3f)."
        % pinned[PIPEPAIR][1],
        "What the tool does that the reference does not:",
        "",
        "- Its self-relocation as a static PIE: %d of its %d instructions (%d more"
        % (relocation, instructions[PIPEPAIR], beyond),
        "  than the reference's), and the pages that the relocated pointers dirty.",
        "  A static binary that is not position independent skips it, at the price",
        "  of loading at one fixed address.",
        "- System calls beyond the reference's: %s (and the reference's that it"
        % calls_beyond(calls[PIPEPAIR], calls[REFERENCE]),
        "  does without: %s)." % calls_beyond(calls[REFERENCE], calls[PIPEPAIR]),
        "  Its own lines (the echo of both sides, each start, the end) are the",
        "  writes; the others check the standard descriptors, set SIGPIPE and",
        "  SIGCHLD, decide and set the pipe's size, check program1 before it is",
        "  held back, map the page on which the children report their execs, and",
        "  collect program1.",
        "- Per launch the children's own work is smaller than posix_spawn's (no",
        "  resetting of every signal, no file actions): what is left is the",
        "  kernel's clone and the two execs, which every launcher pays.",
        "- The C library's start-up (reading its tunables from the environment,",
        "  the cache sizes) is the same in both and is most of the reference's",
        "  own instructions; only a launcher without the C library goes below it.",
    ]


def main():
    started = datetime.datetime.now(datetime.timezone.utc)
    load_at_start = os.getloadavg()[0]
    step = lambda text: print("bench: " + text, file=sys.stderr, flush=True)
    [cpu] = pinned_cpu_choice(1)
    step("launch overhead, pinned to CPU %d" % cpu)
    pinned = measure_launch(cpu)
    step("launch overhead, unpinned")
    unpinned = measure_launch(None)
    step("instructions (callgrind) and system calls (strace)")
    instructions = {name: count_instructions(pipeline_argv(name, [NOP], [NOP]))
                    for name in LAUNCHERS}
    calls = {name: system_calls(pipeline_argv(name, [NOP], [NOP])) for name in LAUNCHERS}
    relocation = instructions_in(pipeline_argv(PIPEPAIR, [NOP], [NOP]),
                                 "_dl_relocate_static_pie")
    step("peak memory")
    memory = measure_memory()
    pair = pinned_cpu_choice(2)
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

    throughput = throughput_of(real_unpinned)
    table = build_table(pinned, unpinned, instructions, calls, memory, throughput, wine)
    targets = target_lines(pinned, unpinned, instructions, calls, memory, throughput)
    distance = distance_lines(pinned, instructions, relocation, calls)
    real_table = build_real_table(passes)
    real_targets = real_target_lines(passes)
    print(table)
    print("\n".join(targets))
    print("\n".join(distance))
    print(real_table)
    print("\n".join(real_targets))

    report = [
        "# Benchmark results",
        "",
        "Written by `bench/run` on %s." % started.strftime("%Y-%m-%d %H:%M UTC"),
        "",
        "Machine: %s." % machine_description(),
        "",
        "Load average (1 minute) at the start %.1f, at the end %.1f: other work on"
        % (load_at_start, os.getloadavg()[0]),
        "the machine during the run makes the figures noisier.",
        "",
        table,
        "",
        "Targets on POSIX, for the static build (reported, not enforced):",
        "",
    ] + targets + [
        "",
    ] + distance + [
        "",
        "How to read it:",
        "",
        "- launch: microseconds per launch of a pipeline of two do-nothing static",
        "  programs, timed over %d launches in a row; the median of %d runs, the"
        % (LAUNCHES, ROUNDS),
        "  commands alternating run by run. × ref is the median of the ratios to the",
        "  reference launcher's run in the same round. 1 CPU: everything pinned to",
        "  CPU %d; any CPU: unpinned." % cpu,
        "- instructions: callgrind's count for the launcher process alone (children",
        "  are not followed; execline's pipeline up to its exec of program2);",
        "  system calls: strace's lines for the launcher alone.",
        "- peak KiB: the launcher's ru_maxrss, the median of %d runs. The do-nothing"
        % MEMORY_RUNS,
        "  programs are far smaller (%.0f KiB run alone the same way), so the figure"
        % memory["nop"][0],
        "  is the launcher's own. execline's pipeline becomes program2, so its",
        "  figure covers its life before that exec.",
        "- 2 GiB: the writer → reader row of the real programs below (64 KiB",
        "  writes, any CPU); × dash is the ratio of rates.",
        "- pipepair, static: the default build, which the .deb ships; dynamic:",
        "  configured with -DPIPEPAIR_STATIC=OFF.",
        "- Wine: the Windows build (static, as always) against `cmd /c \"a | b\"` with do-nothing",
        "  Windows programs, %d launches a run, median ratio of %d rounds. Wine is not"
        % (WINE_LAUNCHES, WINE_ROUNDS),
        "  Windows: this says nothing about the tool's speed there.",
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
        "  alternating round by round, %d rounds; data in /dev/shm (a file of"
        % REAL_ROUNDS,
        "  random bytes; %d copies of %s; the first %d MiB of their tar archive"
        % (TREE_COPIES, TREE_SOURCE, GZIP_BYTES // MIB),
        "  for gzip), every output to /dev/null. dash s: dash's median time in",
        "  seconds. Each other cell: the median of the ratios of time to dash's",
        "  run in the same round, lower is faster, and the lowest and highest of",
        "  those ratios. CPUs: the two highest usable CPUs, or unpinned.",
        "- pipepair: the static build, run by the benchmark's user (%s). The tool"
        % pwd.getpwuid(os.geteuid()).pw_name,
        "  gives its pipe 1 MiB for a user that it takes the kernel's pipe limits",
        "  not to bind (root holding CAP_SYS_ADMIN outside a user namespace), and",
        "  256 KiB to every other user; as nobody: the same binary started",
        "  through setpriv as user nobody, so with 256 KiB (setpriv's own exec is",
        "  in its time).",
        "- reference: bench/reflaunch.c, the reference for launch cost; it keeps",
        "  the system's default pipe (64 KiB), so it shows what the pipe's size",
        "  alone is worth.",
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


if __name__ == "__main__":
    main()
