#!/usr/bin/python3
"""Start-up of velmora-balance: wall time of short runs, each case of each build run in turn
(interleaved, so that both builds meet the same load), repeated; prints the median and the
quartiles per case and build.

    bench/startup.py [--runs 60] BUILD_DIR [OTHER_BUILD_DIR ...]

Cases: --version, a bad option, the sample walk balanced and written (the program's defaults),
the same with a plug-in that is not there (options, input and the Qt session, then the error),
and the walk with its ZMP picture (Qt Charts). The outputs go to a scratch folder."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

CASES = [
    ("--version", ["--version"]),
    ("bad option", ["--no-such-option"]),
    ("walk", ["--output", "walk.csv"]),
    ("walk, no plug-in", ["--plugin", "/nonexistent/libBalancerPlugin.so", "--output", "none.csv"]),
    ("walk + --plot", ["--output", "walk.csv", "--plot", "walk.png"]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    commands = [os.path.join(os.path.abspath(b), "bin", "velmora-balance") for b in args.builds]
    times = {(c, b): [] for c, _ in CASES for b in args.builds}
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(args.runs):
            for name, extra in CASES:
                for build, command in zip(args.builds, commands):
                    start = time.perf_counter()
                    subprocess.run([command] + extra, cwd=scratch, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)  # no timeout: its wait polls
                    times[(name, build)].append((time.perf_counter() - start) * 1e3)
    print(f"{'case':20s} {'build':40s} {'median':>8s} {'q1':>7s} {'q3':>7s}  [ms], {args.runs} runs")
    for name, _ in CASES:
        for build in args.builds:
            t = times[(name, build)]
            q = statistics.quantiles(t, n=4)
            print(f"{name:20s} {build[-40:]:40s} {statistics.median(t):8.1f} {q[0]:7.1f} {q[2]:7.1f}")


if __name__ == "__main__":
    main()
