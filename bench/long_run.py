#!/usr/bin/python3
"""One long motion through velmora-balance, end to end: wall time, peak memory per frame.

Makes a key-pose motion of the sample humanoid swaying from foot to foot (a key pose every
0.8 s, the desired ZMP following the waist) of the given length, runs the command on it at the
given frame rate with the panel's defaults, and prints the wall time of the whole process, its
peak resident set per written frame and the summary's own times. The CSV is written to the
output folder (about 660 bytes per frame: 2.4 GB for one hour at 1000 frames/s).

    bench/long_run.py                                  # 1 hour at 1000 frames/s
    bench/long_run.py --seconds 600 --build build-x    # 10 minutes, another build folder
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_sway(path, seconds):
    lines = [
        "# A lateral sway in double support, a key pose every 0.8 s (made by bench/long_run.py).",
        "angleUnit: degree",
        "keyPoses:",
        "  - time: 0.0",
        "    waist: {position: [-0.00015, 0, 0.78]}",
        "    joints: {l_shoulder_roll: 5, r_shoulder_roll: -5, l_elbow: -20, r_elbow: -20}",
        "    links:",
        "      l_foot: {position: [0, 0.08, 0.07]}",
        "      r_foot: {position: [0, -0.08, 0.07]}",
        "    base: r_foot",
    ]
    k = 1
    while 0.8 * k < seconds:
        y = 0.03 if k % 2 else -0.03
        lines += [f"  - time: {0.8 * k:.1f}", f"    waist: {{position: [-0.00015, {y}, 0.78]}}",
                  f"    zmp: [0.02, {0.8 * y:.3f}, 0]"]
        k += 1
    lines += [f"  - time: {float(seconds):.1f}", "    waist: {position: [-0.00015, 0, 0.78]}"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=3600.0, help="length of the motion [s]")
    ap.add_argument("--frame-rate", type=int, default=1000, help="[frames/s]")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder")
    ap.add_argument("--out", default=None, help="folder for the motion and its CSV (default: a temporary one)")
    args = ap.parse_args()

    command = os.path.join(args.build, "bin", "velmora-balance")
    if not os.access(command, os.X_OK):
        sys.exit(f"long_run.py: {command} is not built (cmake --build {args.build})")
    out = args.out or tempfile.mkdtemp(prefix="velmora-long-")
    os.makedirs(out, exist_ok=True)
    motion = os.path.join(out, "sway.yaml")
    write_sway(motion, args.seconds)
    csv = os.path.join(out, "sway-balanced.csv")
    summary = os.path.join(out, "sway.json")
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    start = time.monotonic()
    run = subprocess.run([command, "--motion", motion, "--frame-rate", f"{args.frame_rate:g}",
                          "--max-run-memory", "16000", "--output", csv, "--json", summary],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"long_run.py: velmora-balance failed ({run.returncode}): {run.stderr.strip()}")
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(summary) as f:
        s = json.load(f)
    frames = s["frames"]["end"] - s["frames"]["begin"] + 1
    print(f"motion        {args.seconds:g} s at {args.frame_rate:g} frames/s: {frames} frames written"
          f" (load average {load} at the start)")
    print(f"wall time     {wall:.1f} s end to end (target: at most 30 s for 1 h at 1000 frames/s)")
    print(f"              {s['run_time']['balance']:.1f} s in the balanced generation, "
          f"{s['run_time']['total']:.1f} s until the outputs are written")
    print(f"peak memory   {peak_kib / 1024:.0f} MiB, {peak_kib / frames:.3f} KiB per frame (target: at most 0.55)")
    print(f"CSV           {os.path.getsize(csv) / 1e9:.2f} GB, {csv}")


if __name__ == "__main__":
    main()
