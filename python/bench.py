#!/usr/bin/python3
"""The Python module's speed next to zorvak-cli's, on the benchmark's corpus.

    python/bench.py [-s SIZE_MIB] [-m alias,alias...] [-k KIND] [-r RUNS] [-T THREADS]

Builds nothing: run scripts/build release first. For every method and direction it times
  cli      zorvak-cli encode|decode -m M -c FILE > /dev/null   (one process, start to end)
  process  /usr/bin/python3 -c "tarnel.encode|decode(M, bytes of FILE)"   (the same, in Python)
  call     tarnel.encode|decode alone, in this process (no start-up, no file read)
  file     tarnel.encode_file|decode_file(M, FILE, DEST), in this process
and prints each as MB/s of the source, with process and call against cli. Each figure is the
fastest of RUNS runs (default 5): the machines drift, the fastest run is the least disturbed.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build" / "release"
sys.path.insert(0, str(build / "python"))
import tarnel  # noqa: E402


def fastest(runs, action):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        action()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("-s", type=int, default=16, help="corpus size in MiB (default 16)")
    parser.add_argument("-m", default="lzss,dmc", help="methods (default lzss,dmc)")
    parser.add_argument("-k", default="text", help="corpus kind (default text)")
    parser.add_argument("-r", type=int, default=5, help="runs of each command (default 5)")
    parser.add_argument("-T", type=int, default=1, help="coding threads (default 1)")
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
          f"{options.T} thread(s); tarnel {tarnel.__version__}; MB/s of the source")
    print(f"{'method':8} {'dir':7} {'cli':>8} {'process':>8} {'call':>8} {'file':>8}"
          f"  {'process/cli':>11} {'call/cli':>9}")
    for alias in options.m.split(","):
        coded_path = out / f"python-bench.{alias}"
        coded = tarnel.encode(alias, data, threads=options.T)
        coded_path.write_bytes(coded)
        for direction, path, payload in (("encode", source, data), ("decode", coded_path, coded)):
            code = getattr(tarnel, direction)
            code_file = getattr(tarnel, direction + "_file")
            dest = out / "python-bench.out"
            cli_seconds = fastest(options.r, lambda: subprocess.run(
                [cli, direction, "-m", alias, "-T", threads, "-q", "-c", path],
                stdout=subprocess.DEVNULL, check=True))
            script = (f"import tarnel, pathlib; tarnel.{direction}({alias!r}, "
                      f"pathlib.Path({str(path)!r}).read_bytes(), threads={options.T})")
            process_seconds = fastest(options.r, lambda: subprocess.run(
                ["/usr/bin/python3", "-c", script], env=env, check=True))
            call_seconds = fastest(options.r, lambda: code(alias, payload, threads=options.T))
            if direction == "encode":
                file_action = lambda: code_file(alias, path, dest, overwrite=True,  # noqa: E731
                                                threads=options.T)
            else:
                file_action = lambda: code_file(path, dest, method=alias,  # noqa: E731
                                                overwrite=True, threads=options.T)
            file_seconds = fastest(options.r, file_action)
            rate = [size / 1e6 / s for s in (cli_seconds, process_seconds, call_seconds,
                                            file_seconds)]
            print(f"{alias:8} {direction:7} {rate[0]:8.1f} {rate[1]:8.1f} {rate[2]:8.1f} "
                  f"{rate[3]:8.1f}  {rate[1] / rate[0]:11.3f} {rate[2] / rate[0]:9.3f}")
        coded_path.unlink()
        (out / "python-bench.out").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
