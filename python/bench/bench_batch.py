#!/usr/bin/env python3
"""Benchmarks of balancing whole datasets through the Python module (not a test: it prints
figures, it checks nothing).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_batch.py [--clips 1000] [--jobs 1,2,4,8,15]

- per clip: the run itself (unbalanced and balanced generation with their ZMP analysis, as
  the command makes it) against everything else a batch does per clip (parse the robot and
  the motion, prepare the key poses, format the CSV and summary, write both atomically);
- threads: clips/s and frames/s on N threads of one process, and the efficiency against N
  times one thread;
- a local Dask cluster of N worker processes against N threads, on the same clips;
- the headline: the whole dataset on all cores.

Every batch figure is the fastest of --repeat batches; the load average of the machine is
printed with them, since other work on a shared machine takes cores away.

The dataset is the walk generator's (python/tools/make_walk_dataset.py): clips of 10 s at
30 frames/s, generated into a scratch folder unless --dataset names one.
"""
import argparse
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import velmora
import velmora.batch as batch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
ROBOT = os.path.join(ROOT, "data", "humanoid.urdf")
SETTINGS = {"frame-rate": 30}


def load_average():
    try:
        return os.getloadavg()[0]
    except OSError:
        return float("nan")


def per_clip(clips, repeat=3):
    """Median milliseconds per clip, in-process on one thread: loading the motion (parse and
    prepare the key poses), the run, and the output (CSV, summary, both files written)."""
    robot_text = open(ROBOT).read()
    robot = velmora.Robot.from_urdf_string(robot_text, ROBOT)
    tmp = tempfile.mkdtemp(prefix="velmora-bench-")
    load, runs, output, balanced, frames = [], [], [], [], 0
    try:
        for _ in range(repeat):
            for clip in clips:
                t0 = time.perf_counter()
                text = open(clip).read()
                motion = velmora.Motion.from_key_pose_text(robot, text, clip)
                t1 = time.perf_counter()
                result = velmora._velmora.balance(motion, SETTINGS)
                t2 = time.perf_counter()
                csv_path, json_path = batch.output_paths(tmp, clip)
                velmora._velmora.write_file_atomically(json_path, result.summary_json().encode())
                velmora._velmora.write_file_atomically(csv_path, result.csv_text())
                t3 = time.perf_counter()
                load.append(t1 - t0)
                runs.append(t2 - t1)
                output.append(t3 - t2)
                summary = result.summary
                balanced.append(summary["run_time"]["balance"])
                frames = summary["frames"]["end"] - summary["frames"]["begin"] + 1
    finally:
        shutil.rmtree(tmp)
    ms = lambda v: 1000 * statistics.median(v)  # noqa: E731
    return ms(load), ms(runs), ms(output), ms(balanced), frames


REPEAT = 3
SCRATCH = None  # the benchmark's scratch folder


def timed_batch(clips_dir, jobs, threads, chunk=None, scheduler=None, workers_write=None,
                timings=None):
    """The fastest of REPEAT batches (the one least disturbed by other work on the machine).
    Each writes into a folder of its own, removed only at the end of the benchmark: ext4
    looks long for a free inode right after many files were deleted, which would charge one
    batch for the clean-up of the one before."""
    best = None
    for _ in range(REPEAT):
        out = tempfile.mkdtemp(prefix="out-", dir=SCRATCH)
        t = {}
        records, wall = batch.run_batch(clips_dir, out, ROBOT, SETTINGS, jobs=jobs,
                                        threads=threads, quiet=True, chunk=chunk,
                                        scheduler=scheduler, workers_write=workers_write,
                                        timings=t)
        if best is None or wall < best:
            best = wall
            if timings is not None:
                timings.clear()
                timings.update(t)
    wall = best
    failed = [r for r in records if r["status"] != "ok"]
    if failed:
        print(f"  ({len(failed)} clips failed, e.g. {failed[0]['error']})", file=sys.stderr)
    return wall, sum(r["frames"] for r in records), len(records)


def dask_startup(jobs):
    from distributed import Client, LocalCluster
    t0 = time.perf_counter()
    cluster = LocalCluster(n_workers=jobs, threads_per_worker=1, processes=True, dashboard_address=None,
                           silence_logs=logging.CRITICAL)
    client = Client(cluster)
    t1 = time.perf_counter()
    client.close()
    cluster.close()
    return t1 - t0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--clips", type=int, default=1000)
    p.add_argument("--dataset", default=None, help="a folder of clips (default: generate them)")
    p.add_argument("--jobs", default=None, help="thread counts, e.g. 1,2,4,8,15 (default up to the cores)")
    p.add_argument("--scaling-clips", type=int, default=1000,
                   help="clips per thread-scaling point (enough for 15 threads to stay busy)")
    p.add_argument("--repeat", type=int, default=3, help="batches per figure; the fastest counts")
    opt = p.parse_args()
    global REPEAT, SCRATCH
    REPEAT = opt.repeat
    cores = os.cpu_count() or 1
    jobs = [int(j) for j in opt.jobs.split(",")] if opt.jobs else sorted({1, 2, 4, 8, cores})

    scratch = SCRATCH = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        dataset = opt.dataset
        if not dataset:
            dataset = os.path.join(scratch, "all")
            t0 = time.perf_counter()
            subprocess.check_call([sys.executable, os.path.join(ROOT, "python", "tools", "make_walk_dataset.py"),
                                   "--output-dir", dataset, "--count", str(opt.clips)],
                                  stdout=subprocess.DEVNULL)
            print(f"generated {opt.clips} clips in {time.perf_counter() - t0:.1f} s")
        clips = batch.list_clips(dataset)
        subset = os.path.join(scratch, "subset")
        os.makedirs(subset)
        for c in clips[:opt.scaling_clips]:
            shutil.copy(c, subset)

        print(f"machine: {cores} cores, load average {load_average():.1f} at the start")
        load, run, output, balanced, frames = per_clip(clips[:20])
        own = load + run + output
        print("\n## Per clip (one thread, in-process, median of 60)")
        print(f"frames per clip                       {frames}")
        print(f"run (both generations, analysis, CSV) {run:7.2f} ms  (the balanced generation {balanced:.2f} ms)")
        print(f"load (parse, key poses prepared)      {load:7.2f} ms  = {100 * load / run:5.1f} % of the run")
        print(f"output (summary, 2 atomic files)      {output:7.2f} ms  = {100 * output / run:5.1f} % of the run")
        wall, _, count = timed_batch(subset, 1, threads=True)
        per = 1000 * wall / count
        print(f"batch on 1 thread: {per:.2f} ms per clip; beyond the clip's own load + run + output "
              f"({own:.2f} ms): {per - own:+.2f} ms = {100 * (per - own) / own:+.1f} % (the batch's own work)")
        command = os.environ.get("VELMORA_BALANCE") or os.path.join(ROOT, "build", "bin", "velmora-balance")
        if os.path.exists(command):
            out_dir = tempfile.mkdtemp(prefix="velmora-bench-cmd-")
            t0 = time.perf_counter()
            for c in clips[:10]:
                subprocess.check_call([command, "--robot", ROBOT, "--motion", c, "--frame-rate", "30",
                                       "--output", os.path.join(out_dir, "x.csv")],
                                      stdout=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            print(f"the command, one process per clip: {100 * (time.perf_counter() - t0):.1f} ms per clip")
            shutil.rmtree(out_dir)

        print(f"\n## Threads ({len(batch.list_clips(subset))} clips)")
        print("| threads | wall [s] | clips/s | frames/s | efficiency vs N x 1 thread |")
        print("|---:|---:|---:|---:|---:|")
        base = None
        for n in jobs:
            wall, fr, count = timed_batch(subset, n, threads=True)
            rate = fr / wall
            base = base or rate
            print(f"| {n} | {wall:.2f} | {count / wall:.0f} | {rate:,.0f} | {rate / (n * base):.2f} |")

        n = cores
        print(f"\n## Local Dask cluster vs threads ({len(clips)} clips, {n} workers)")
        print("Alternating, so that both paths meet the same load; the fastest of each.")
        from distributed import LocalCluster
        rounds, REPEAT = REPEAT, 1
        best, starts, startups = {}, [], []
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=logging.CRITICAL) as cluster:
            address = cluster.scheduler_address
            for _ in range(rounds):
                for name, kw in (("threads", dict(threads=True)),
                                 ("dask", dict(threads=False, scheduler=address, workers_write=True)),
                                 ("streamed", dict(threads=False, scheduler=address)),
                                 ("dask1", dict(threads=False, scheduler=address, chunk=1,
                                                workers_write=True))):
                    wall, fr, count = timed_batch(dataset, n, **kw)
                    best[name] = min(best.get(name, wall), wall)
                startups.append(dask_startup(n))
                t = {}
                wall, fr, count = timed_batch(dataset, n, threads=False, timings=t)
                if wall < best.get("dask+start", float("inf")):
                    best["dask+start"], starts = wall, [t.get("start", float("nan")), t.get("clips", float("nan"))]
        REPEAT = rounds
        print(f"cluster start-up alone: {min(startups):.2f} s (fastest of {rounds}); in the batch that "
              f"starts it: {starts[0]:.2f} s to the cluster up and warmed, then {starts[1]:.2f} s of clips")
        print("| path | wall [s] | frames/s | vs threads |")
        print("|---|---:|---:|---:|")
        wall_t = best["threads"]
        labels = [("threads", f"{n} threads"),
                  ("dask", f"Dask, {n} workers, {batch.auto_chunk(len(clips), n)} clips per task, cluster running, workers write"),
                  ("streamed", f"Dask, the same, every CSV sent back to the client"),
                  ("dask1", f"Dask, {n} workers, 1 clip per task, cluster running, workers write"),
                  ("dask+start", f"Dask, {n} workers, local cluster started by the batch")]
        for key, label in labels:
            print(f"| {label} | {best[key]:.2f} | {fr / best[key]:,.0f} | {wall_t / best[key]:.2f} |")
        print(f"\nheadline: {count} clips of 10 s at 30 frames/s ({fr} frames) in {wall_t:.2f} s on {n} threads")
        print(f"machine load average at the end {load_average():.1f}")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
