#!/usr/bin/env python3
"""The measured acceptance of the balancer, as a Markdown table: velmora-balance with the
panel's defaults on every sample motion (data/motions/, on data/humanoid.urdf), and on the
Talos motions of tests/talos/ when ../shared/models/talos_reduced.urdf is there. Each row is
read from the command's JSON summary (--json): the horizontal ZMP error against the desired
ZMP, recomputed from the written motion, before (0 iterations) and after balancing, max and RMS
per axis in millimetres, counted outside the boundary smoother windows. The target: the largest
horizontal error (max xy) at least five times smaller after than before.

    scripts/acceptance.py [--command PATH] [--models DIR]
        prints the table; exit status 1 when a motion misses the target
    scripts/acceptance.py --check README.md docs/acceptance.md
        compares the table in each file with the one it makes now; exit status 1, with the
        rows that differ, when one is stale (rows of a robot that is not there are left out
        of the comparison, and said so)

The standard library is all it needs.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = ("| robot | motion | before max x | before max y | before RMS x | before RMS y | after max x | "
          "after max y | after RMS x | after RMS y | max xy before / after | |")
RULE = "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"


def runs(models):
    """(robot, motion) of every row, in the table's order."""
    humanoid = os.path.join(ROOT, "data", "humanoid.urdf")
    motions = sorted(glob.glob(os.path.join(ROOT, "data", "motions", "*.yaml")) +
                     glob.glob(os.path.join(ROOT, "data", "motions", "*.csv")))
    out = [(humanoid, m) for m in motions]
    talos = os.path.join(models, "talos_reduced.urdf")
    if os.path.isfile(talos):
        out += [(talos, m) for m in sorted(glob.glob(os.path.join(ROOT, "tests", "talos", "*.yaml")))]
    return out


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def row(command, robot, motion, scratch):
    """One row from the command's summary, and whether the motion meets the target."""
    summary = os.path.join(scratch, "summary.json")
    p = subprocess.run([command, "--robot", robot, "--motion", motion, "--output",
                        os.path.join(scratch, "out.csv"), "--json", summary],
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"acceptance: {p.stderr.strip() or 'velmora-balance failed on ' + motion}")
    with open(summary, encoding="utf-8") as f:
        errors = json.load(f)["zmp_error"]
    before, after = errors["unbalanced"], errors["balanced"]
    mm = lambda e, key: f"{1000 * e[key]:.2f}"
    figures = [mm(e, k) for e in (before, after) for k in ("max_x", "max_y", "rms_x", "rms_y")]
    ratio = f"{before['max_xy'] / after['max_xy']:.0f}x" if after["max_xy"] > 0 else "inf"
    met = before["max_xy"] >= 5 * after["max_xy"]
    cells = [stem(robot), os.path.basename(motion), *figures,
             f"{mm(before, 'max_xy')} / {mm(after, 'max_xy')} ({ratio})", "met" if met else "MISSED"]
    return "| " + " | ".join(cells) + " |", met


def table_in(path):
    """The rows of the acceptance table in a Markdown file (the lines after its header)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if HEADER not in lines:
        raise SystemExit(f"acceptance: {path}: no acceptance table (its header row is not there)")
    at = lines.index(HEADER) + 2
    rows = []
    while at < len(lines) and lines[at].startswith("|"):
        rows.append(lines[at])
        at += 1
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/acceptance.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", default=os.path.join(ROOT, "build", "bin", "velmora-balance"),
                        help="the velmora-balance to run (default: build/bin/velmora-balance)")
    parser.add_argument("--models", default=os.path.join(ROOT, "..", "shared", "models"),
                        help="the folder of the public models (default: ../shared/models)")
    parser.add_argument("--check", nargs="+", metavar="FILE", help="compare the table in these files")
    opt = parser.parse_args(argv)
    if not os.access(opt.command, os.X_OK):
        raise SystemExit(f"acceptance: {opt.command}: no such program (build velmora-balance first)")
    with tempfile.TemporaryDirectory(prefix="velmora-acceptance-") as scratch:
        made = [row(opt.command, robot, motion, scratch) for robot, motion in runs(opt.models)]
    rows = [r for r, _ in made]
    if not opt.check:
        print(HEADER)
        print(RULE)
        print("\n".join(rows))
        return 0 if all(met for _, met in made) else 1
    robots = {r.split(" | ")[0] for r in rows}
    stale = False
    for path in opt.check:
        written = table_in(path)
        kept = [r for r in written if r.split(" | ")[0] in robots]
        if len(kept) < len(written):
            print(f"{path}: {len(written) - len(kept)} rows of robots that are not here are not compared")
        if kept != rows:
            stale = True
            print(f"{path}: the acceptance table differs from what scripts/acceptance.py prints now:")
            for line in [f"- {r}" for r in kept if r not in rows] + [f"+ {r}" for r in rows if r not in kept]:
                print("  " + line)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
