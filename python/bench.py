#!/usr/bin/python3
"""The Python module's speed next to zorvak-cli's, on the benchmark's corpus.

    python/bench.py [-s SIZE_MIB] [-m alias,alias...] [-k KIND] [-r RUNS] [-T THREADS] [-B DIR]

Builds nothing: run scripts/build release first (-B: another build directory). For every method and direction it times
  cli      zorvak-cli encode|decode -m M -c FILE > /dev/null   (one process, start to end)
  process  /usr/bin/python3 -c "tarnel.encode|decode(M, bytes of FILE)"   (the same, in Python)
  call     tarnel.encode|decode alone, in this process (no start-up, no file read)
  file     tarnel.encode_file|decode_file(M, FILE, DEST), in this process
and prints each as MB/s of the source, by wall time and by CPU time (user and system), with
each against cli. Each figure is the best of RUNS runs (default 5): the machines drift, and the
best run is the least disturbed; on a loaded machine the CPU figures are the steadier.
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build" / "release"
if "-B" in sys.argv[1:-1]:
    build = pathlib.Path(sys.argv[sys.argv.index("-B") + 1]).resolve()
sys.path.insert(0, str(build / "python"))
import tarnel  # noqa: E402


def cpu_seconds():
    return sum(usage.ru_utime + usage.ru_stime
               for usage in (resource.getrusage(resource.RUSAGE_SELF),
                             resource.getrusage(resource.RUSAGE_CHILDREN)))


def fastest(runs, actions):
    """For each action, the least wall time and the least CPU time (user and system, this
    process and its children) of RUNS runs. The actions take turns within each round, so that
    a change in the machine's load touches them all alike."""
    best = [[float("inf"), float("inf")] for _ in actions]
    for _ in range(runs):
        for action, figures in zip(actions, best):
            cpu = cpu_seconds()
            start = time.perf_counter()
            action()
            figures[0] = min(figures[0], time.perf_counter() - start)
            figures[1] = min(figures[1], cpu_seconds() - cpu)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("-s", type=int, default=16, help="corpus size in MiB (default 16)")
    parser.add_argument("-m", default="lzss,dmc", help="methods (default lzss,dmc)")
    parser.add_argument("-k", default="text", help="corpus kind (default text)")
    parser.add_argument("-r", type=int, default=5, help="runs of each command (default 5)")
    parser.add_argument("-T", type=int, default=1, help="coding threads (default 1)")
    parser.add_argument("-B", help="the build directory (default build/release)")
    options = parser.parse_args()

    cli = build / "cli" / "zorvak-cli"
    out = root / "bench" / "out"
    out.mkdir(parents=True, exist_ok=True)
    source = out / f"{options.k}.{options.s}"
    size = options.s << 20
    if not source.exists():
        subprocess.run([build / "bench" / "zorvak-corpus", options.k, str(size), source],
                       check=True)
    data = source.read_bytes()
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    threads = str(options.T)

    print(f"{options.k} corpus, {options.s} MiB, fastest of {options.r} runs, "
          f"{options.T} thread(s); {build}; MB/s of the source")
    print(f"{'method':8} {'dir':7} {'':5} {'cli':>8} {'process':>8} {'call':>8} {'file':>8}"
          f"  {'process/cli':>11} {'call/cli':>9} {'file/cli':>9}")
    for alias in options.m.split(","):
        coded_path = out / f"python-bench.{alias}"
        coded = tarnel.encode(alias, data, threads=options.T)
        coded_path.write_bytes(coded)
        for direction, path, payload in (("encode", source, data), ("decode", coded_path, coded)):
            code = getattr(tarnel, direction)
            code_file = getattr(tarnel, direction + "_file")
            dest = out / "python-bench.out"
            script = (f"import tarnel, pathlib; tarnel.{direction}({alias!r}, "
                      f"pathlib.Path({str(path)!r}).read_bytes(), threads={options.T})")
            if direction == "encode":
                def file_action():
                    code_file(alias, path, dest, overwrite=True, threads=options.T)
            else:
                def file_action():
                    code_file(path, dest, method=alias, overwrite=True, threads=options.T)
            times = fastest(options.r, [
                lambda: subprocess.run(
                    [cli, direction, "-m", alias, "-T", threads, "-q", "-c", path],
                    stdout=subprocess.DEVNULL, check=True),
                lambda: subprocess.run(["/usr/bin/python3", "-c", script], env=env, check=True),
                lambda: code(alias, payload, threads=options.T),
                file_action,
            ])
            for column, label in ((0, "wall"), (1, "cpu")):
                rate = [size / 1e6 / max(t[column], 1e-9) for t in times]
                print(f"{alias:8} {direction:7} {label:5} " +
                      " ".join(f"{r:8.1f}" for r in rate) +
                      f"  {rate[1] / rate[0]:11.3f} {rate[2] / rate[0]:9.3f}"
                      f" {rate[3] / rate[0]:9.3f}")
        coded_path.unlink()
        (out / "python-bench.out").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
