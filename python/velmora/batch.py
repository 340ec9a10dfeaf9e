"""Balance a whole dataset of motions with one robot and the same settings.

    python3 -m velmora.batch --batch DIR_OR_LIST --output-dir OUT [--scheduler ADDRESS] [-j N] ...

DIR_OR_LIST is a folder (every motion in it, by name: the clip kinds of velmora-balance
--batch, key poses .yaml/.yml and dense .csv, .npy, .npz) or a text file listing one motion file per line
(relative to the list's folder; '#' starts a comment). Each clip is balanced whole,
in-process, by a worker, as velmora-balance --batch balances it (the same run, the same files):
over a Dask distributed cluster (``--scheduler ADDRESS``; without it a local cluster of N
worker processes is started) or, with ``--threads``, on N threads of this process. The workers get the robot and motion texts, not
paths, so they need no shared file system for their input. The results are
``OUT/<name>-balanced.csv`` (the command's CSV) and ``OUT/<name>-balanced.json`` (the run's
summary), each written atomically: by the workers of a local cluster (and of a running one with
``--workers-write``), else streamed back and written here. A clip that fails is reported and skipped; a clip whose CSV is
newer than its motion file is not balanced again (``--force`` does). One summary table at the
end; ``--json FILE`` also writes it as JSON ("-" for standard output).

Exit status: 0 when every clip was balanced (or skipped as up to date), 1 when a clip failed,
2 for bad options or input.
"""
import argparse
import json
import logging
import os
import sys
import time

import velmora
from velmora import _velmora

EXIT_CLIP_FAILED = 1
EXIT_BAD_INPUT = 2
# The clip kinds of both batches, from the one list the C++ side keeps.
MOTION_EXTENSIONS = tuple(_velmora.clip_extensions())


class BadInput(Exception):
    """A one-line message about the command line or its files."""


# ---- Workers -------------------------------------------------------------------------------

_robots = {}  # per process: robot text -> Robot, so a worker parses the robot once


def _robot(robot_path, robot_text):
    key = (robot_path, robot_text)
    robot = _robots.get(key)
    if robot is None:
        robot = velmora.Robot.from_urdf_string(robot_text, robot_path)
        _robots.clear()
        _robots[key] = robot
    return robot


def balance_clip(robot_path, robot_text, clip_path, clip_text, settings, output_dir=None,
                 physics=False):
    """Balances one clip from its text; never raises. A dict: clip, ok, error (the one-line
    message), summary, frames, csv (bytes, or None when the files were written here, into
    output_dir), seconds (wall time in the worker). The whole clip runs in the module without
    the interpreter's lock."""
    start = time.perf_counter()
    try:
        out = _velmora.balance_clip(_robot(robot_path, robot_text), clip_path, clip_text, settings,
                                    output_dir, physics)
        out["summary"] = json.loads(out["summary_json"]) if out["ok"] else None
    except Exception as e:  # a worker keeps going whatever one clip does
        out = {"clip": clip_path, "ok": False, "error": f"{clip_path}: {type(e).__name__}: {e}",
               "summary": None, "summary_json": None, "frames": 0, "csv": None, "written": False}
    out["seconds"] = time.perf_counter() - start
    return out


def balance_clips(robot_path, robot_text, clips, settings, output_dir=None, physics=False):
    """balance_clip over a list of (path, text): one task per chunk of small clips. With
    output_dir the worker writes each clip's files there itself (it shares the file system
    with the client) and sends back only the summary, not the CSV."""
    return [balance_clip(robot_path, robot_text, p, t, settings, output_dir, physics) for p, t in clips]


def warm_worker(robot_path, robot_text):
    """Run once on every worker before the clips: the module imported, the robot parsed."""
    _robot(robot_path, robot_text)
    return os.getpid()


# ---- The dataset ---------------------------------------------------------------------------

def list_clips(batch):
    """The motion files of a folder or a list file, in order."""
    if os.path.isdir(batch):
        names = sorted(n for n in os.listdir(batch) if not n.startswith(".") and _velmora.is_clip_file(n))
        if not names:
            raise BadInput(f"{batch}: no motion files ({', '.join(MOTION_EXTENSIONS)}) in the folder")
        return [os.path.join(batch, n) for n in names]
    if not os.path.exists(batch):
        raise BadInput(f"{batch}: no such file or folder")
    try:
        with open(batch, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise BadInput(f"{batch}: cannot read the list: {e}") from None
    base = os.path.dirname(batch)
    clips = []
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if line:
            clips.append(line if os.path.isabs(line) else os.path.join(base, line))
    if not clips:
        raise BadInput(f"{batch}: the list names no motion file")
    return clips


def output_paths(output_dir, clip):
    """The clip's CSV and JSON in output_dir, as velmora-balance --batch names them."""
    paths = _velmora.clip_paths(output_dir, clip)
    return paths["csv"], paths["json"]


def up_to_date(clip, csv_path):
    """The clip's CSV is newer than the clip."""
    try:
        return os.stat(csv_path).st_mtime_ns > os.stat(clip).st_mtime_ns
    except OSError:
        return False


def read_clip(clip):
    error = _velmora.check_clip_file(clip)  # a dense clip too large is refused before it is read
    if error:
        return None, error
    try:
        if clip.lower().endswith((".npy", ".npz")):  # NumPy files: their bytes, read as they are
            with open(clip, "rb") as f:
                return f.read(), None
        with open(clip, encoding="utf-8") as f:
            return f.read(), None
    except FileNotFoundError:
        return None, f"{clip}: no such file"
    except IsADirectoryError:
        return None, f"{clip}: is a folder, not a file"
    except (OSError, UnicodeDecodeError) as e:
        return None, f"{clip}: cannot read the file: {e}"


# ---- Options -------------------------------------------------------------------------------

def _add_setting(parser, rule):
    flag = "--" + rule["key"]
    unit = f" [{rule['unit']}]" if rule["unit"] else ""
    help_text = f"{rule['help']}{unit}; {rule['range_text']}; default {rule['default_text']}"
    if rule["kind"] == "switch":
        parser.add_argument(flag, dest=rule["key"], action="store_true", default=None, help=help_text)
    else:
        parser.add_argument(flag, dest=rule["key"], metavar="VALUE", default=None, help=help_text)


def make_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m velmora.batch",
        description="Balance every motion of a folder or list with one robot and the same "
                    "settings, over a Dask cluster or on threads.")
    p.add_argument("--batch", required=True, metavar="DIR_OR_LIST",
                   help="a folder of motion files or a file listing one per line")
    p.add_argument("--output-dir", required=True, metavar="OUT", help="where the results go")
    p.add_argument("--robot", metavar="URDF", default=None,
                   help="the robot (default: humanoid.urdf in $VELMORA_DATA_DIR)")
    p.add_argument("-j", "--jobs", type=int, default=None, metavar="N",
                   help="workers of a local cluster or threads (default: all cores)")
    p.add_argument("--scheduler", metavar="ADDRESS", default=None,
                   help="a running Dask scheduler, e.g. tcp://host:8786 (default: start a local cluster)")
    p.add_argument("--threads", action="store_true",
                   help="balance on threads of this process instead of a Dask cluster")
    p.add_argument("--clips-per-task", type=int, default=None, metavar="K",
                   help="clips in one Dask task (default: about eight tasks per worker)")
    p.add_argument("--workers-write", action="store_true",
                   help="with --scheduler: the workers write the files into OUT themselves (they "
                        "see OUT under the same path) instead of sending every CSV back; a "
                        "local cluster always does")
    p.add_argument("--force", action="store_true", help="balance clips that are up to date too")
    p.add_argument("--physics", action="store_true",
                   help="check each clip's unbalanced and balanced motion in the physics engine, as "
                        "velmora-balance --batch --physics does (its figures in each summary)")
    p.add_argument("--physics-engine", choices=_velmora.physics_engines,
                   default=_velmora.default_physics_engine,
                   help="with --physics: " + _velmora.physics_engine_help.replace("\n", " "))
    p.add_argument("--json", metavar="FILE", default=None,
                   help="also write the summary as JSON ('-': standard output)")
    p.add_argument("--quiet", action="store_true", help="no progress, only the summary")
    g = p.add_argument_group("settings (the balancer's panel and the motion generation)")
    for rule in velmora.settings():
        _add_setting(g, rule)
    g.add_argument("--time-range", metavar="BEGIN:END", default=None,
                   help="generate only this part of each motion [s]")
    g.add_argument("--se3", action="store_true", default=None,
                   help="generate the poses of all links, not only the root's")
    return p


def settings_from_options(opt):
    """{option key: value} with every setting given on the command line, checked as the
    command checks it (BadInput with its message)."""
    given = {}
    for rule in velmora.settings():
        text = getattr(opt, rule["key"])
        if text is None:
            continue
        flag = "--" + rule["key"]
        if rule["kind"] == "switch":
            given[rule["key"]] = True
        elif rule["kind"] == "choice":
            given[rule["key"]] = text
        else:
            try:
                value = float(text)
            except ValueError:
                raise BadInput(f"{flag}: \"{text}\" is not a number") from None
            given[rule["key"]] = value
    if opt.time_range is not None:
        begin, colon, end = opt.time_range.partition(":")
        if not colon:
            raise BadInput(f"--time-range: \"{opt.time_range}\" is not BEGIN:END")
        try:
            given["time-range"] = (float(begin), float(end))
        except ValueError:
            bad = begin if not _is_number(begin) else end
            raise BadInput(f"--time-range: \"{bad}\" is not a number") from None
    if opt.se3:
        given["se3"] = True
    try:
        _velmora.check_settings(given)
    except ValueError as e:
        raise BadInput(str(e)) from None
    return given


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def default_robot():
    """The sample humanoid, as velmora-balance defaults to it: $VELMORA_DATA_DIR, else the
    samples of an installed tree, else those of the source tree the module was built from."""
    data = os.environ.get("VELMORA_DATA_DIR")
    here = os.path.dirname(os.path.abspath(__file__))
    # <prefix>/lib/python3/dist-packages/velmora -> <prefix>/share/velmora/data
    installed = os.path.normpath(os.path.join(here, "..", "..", "..", "..", "share", "velmora", "data"))
    for folder in ([data] if data else []) + [installed, _velmora.source_data_dir()]:
        if os.path.isfile(os.path.join(folder, "humanoid.urdf")):
            return os.path.join(folder, "humanoid.urdf")
    raise BadInput("--robot: no robot given (or set VELMORA_DATA_DIR to a folder with humanoid.urdf)")


# ---- Running -------------------------------------------------------------------------------

class Progress:
    """Clips done / total, frames/s and the time left: one line redrawn on a terminal, plain
    lines otherwise."""

    def __init__(self, total, stream, quiet):
        self.total, self.done, self.frames = total, 0, 0
        self.stream, self.quiet = stream, quiet
        self.tty = hasattr(stream, "isatty") and stream.isatty()
        self.start = time.perf_counter()
        self.drawn = 0.0  # when the bar was last redrawn

    def clip(self, record):
        self.done += 1
        if record["status"] == "ok":
            self.frames += record["frames"]
        if self.quiet:
            return
        elapsed = time.perf_counter() - self.start
        rate = self.frames / elapsed if elapsed > 0 else 0.0
        eta = elapsed / self.done * (self.total - self.done)
        if self.tty:
            failed = record["status"] == "failed"
            if not failed and self.done < self.total and elapsed - self.drawn < 0.1:
                return  # at most ten redraws a second
            self.drawn = elapsed
            width = 30
            filled = int(width * self.done / max(1, self.total))
            line = (f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} clips, "
                    f"{rate:,.0f} frames/s, ETA {eta:.0f} s ")
            if failed:
                line = f"\r\x1b[K{record['error']}\n" + line
            self.stream.write(line)
        else:
            what = record["error"] if record["status"] == "failed" else record["status"]
            self.stream.write(f"[{self.done}/{self.total}] {record['clip']}: {what}\n")
        self.stream.flush()

    def finish(self):
        if self.tty and not self.quiet:
            self.stream.write("\n")


def _record_from_result(out, output_dir):
    clip = out["clip"]
    record = {"clip": clip, "status": "failed", "error": out["error"], "frames": 0,
              "seconds": out.get("seconds", 0.0)}
    if not out["ok"]:
        return record
    csv_path, json_path = output_paths(output_dir, clip)
    if not out.get("written"):
        try:
            velmora.write_atomically(json_path, out["summary_json"].encode())
            velmora.write_atomically(csv_path, out["csv"])  # last: its time marks the clip as done
        except OSError as e:
            record["error"] = str(e)
            return record
    record.update(status="ok", error=None, frames=out["frames"], summary=out["summary"],
                  output=csv_path)
    return record


def _skipped_record(clip, csv_path, json_path):
    record = {"clip": clip, "status": "up to date", "error": None, "frames": 0, "seconds": 0.0,
              "output": csv_path}
    try:
        with open(json_path, encoding="utf-8") as f:
            record["summary"] = json.load(f)
    except (OSError, ValueError):
        record["summary"] = None
    return record


def _chunks(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


def run_threads(robot_path, robot_text, todo, settings, jobs, emit_record, output_dir, physics=False):
    """One clip per task on a pool of threads of this process, each thread writing its clip's
    files (the module releases the interpreter's lock while it loads, balances and formats,
    and so does Python while it writes)."""
    from concurrent.futures import ThreadPoolExecutor, as_completed

    def work(path, text):
        out = balance_clip(robot_path, robot_text, path, text, settings, output_dir, physics)
        return _record_from_result(out, output_dir)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(work, p, t) for p, t in todo]
        for f in as_completed(futures):
            emit_record(f.result())


def auto_chunk(clips, workers):
    """Clips per task: about eight tasks per worker, so that a task's own cost (a few
    milliseconds in the scheduler) stays small against its clips while results still stream."""
    return max(1, min(50, clips // (8 * max(1, workers))))


def run_dask(robot_path, robot_text, todo, settings, jobs, scheduler, emit, chunk=None,
             output_dir=None, timings=None, physics=False):
    """The clips over a Dask cluster: a running one at `scheduler`, else a local cluster of
    `jobs` worker processes started here. With output_dir the workers write the files
    themselves (a local cluster always shares this file system). `timings`, a dict, gets
    "start" (the cluster up and every worker warmed, [s]) and "clips" (the rest)."""
    from distributed import Client, LocalCluster, as_completed
    started = time.perf_counter()
    cluster = None
    if scheduler:
        client = Client(scheduler)
    else:
        # The workers' own log chatter (heartbeats while the cluster shuts down) stays quiet;
        # a clip's failure is reported by the batch itself.
        cluster = LocalCluster(n_workers=jobs, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.CRITICAL)
        client = Client(cluster)
    try:
        workers = len(client.scheduler_info().get("workers", {})) or jobs
        chunk = chunk or auto_chunk(len(todo), workers)
        # Every worker imports the module and parses the robot before the first clip, so that
        # no task waits for that and the clips spread evenly from the start.
        client.run(warm_worker, robot_path, robot_text)
        # The robot's text goes to one worker; the others fetch it from there when a task
        # needs it (a broadcast costs tens of milliseconds of round trips up front).
        robot_future = client.scatter(robot_text)
        balancing = time.perf_counter()
        # All tasks in one message to the scheduler; results come back in batches of whatever
        # has finished, not one round trip each.
        chunks = _chunks(todo, chunk)
        futures = client.map(balance_clips, [robot_path] * len(chunks), [robot_future] * len(chunks),
                             chunks, [settings] * len(chunks), [output_dir] * len(chunks),
                             [physics] * len(chunks), pure=False)
        groups = {f.key: g for f, g in zip(futures, chunks)}
        for done in as_completed(futures, with_results=True, raise_errors=False).batches():
            for f, outs in done:
                if f.status != "finished":  # a worker lost, or the task failed outside balance_clip
                    outs = [{"clip": p, "ok": False, "error": f"{p}: the worker failed: {outs!r}",
                             "seconds": 0.0} for p, _ in groups[f.key]]
                for out in outs:
                    emit(out)
        if timings is not None:
            timings["start"] = balancing - started
            timings["clips"] = time.perf_counter() - balancing
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def run_batch(batch, output_dir, robot_path, settings, jobs=None, scheduler=None, threads=False,
              force=False, quiet=False, stream=None, chunk=None, workers_write=None, timings=None,
              physics=False):
    """Balances every clip of `batch` into output_dir; the per-clip records, in clip order,
    and the wall time [s]. BadInput for a bad list, robot or output folder.

    On Dask, workers_write says whether the workers write the files themselves (they must see
    output_dir as this process does) instead of sending each CSV back: by default they do on a
    local cluster and do not on a running one (`scheduler`). `timings` as in run_dask."""
    start = time.perf_counter()
    stream = stream or sys.stderr
    clips = list_clips(batch)
    robot_text, error = read_clip(robot_path)
    if error:
        raise BadInput(error)
    try:
        velmora.Robot.from_urdf_string(robot_text, robot_path)
    except RuntimeError as e:
        raise BadInput(str(e)) from None
    try:
        os.makedirs(output_dir, exist_ok=True)
    except OSError as e:
        raise BadInput(f"{output_dir}: cannot make the output folder: {e.strerror or e}") from None
    jobs = jobs or os.cpu_count() or 1

    records = {}
    progress = Progress(len(clips), stream, quiet)
    todo = []
    for clip in clips:
        csv_path, json_path = output_paths(output_dir, clip)
        text, error = read_clip(clip)
        if error:
            records[clip] = {"clip": clip, "status": "failed", "error": error, "frames": 0, "seconds": 0.0}
            progress.clip(records[clip])
        elif not force and up_to_date(clip, csv_path):
            records[clip] = _skipped_record(clip, csv_path, json_path)
            progress.clip(records[clip])
        else:
            todo.append((clip, text))

    def emit_record(record):
        records[record["clip"]] = record
        progress.clip(record)

    def emit(out):
        emit_record(_record_from_result(out, output_dir))

    if todo:
        if threads:
            run_threads(robot_path, robot_text, todo, settings, jobs, emit_record, output_dir, physics)
        else:
            if workers_write is None:
                workers_write = not scheduler
            run_dask(robot_path, robot_text, todo, settings, jobs, scheduler, emit, chunk,
                     os.path.abspath(output_dir) if workers_write else None, timings, physics)
    progress.finish()
    return [records[c] for c in clips], time.perf_counter() - start


def summary_table(records, wall_seconds):
    def mm(summary, part):
        return f"{1000 * summary['zmp_error'][part]['max_xy']:9.2f}" if summary else f"{'-':>9}"

    rows = [f"{'clip':<32} {'status':<10} {'frames':>7} {'before':>9} {'after':>9} "
            f"{'margin':>8} {'time':>7}",
            f"{'':<32} {'':<10} {'':>7} {'max xy mm':>9} {'max xy mm':>9} {'mm':>8} {'s':>7}"]
    for r in records:
        s = r.get("summary")
        margin = s["support_margin"] if s else None
        margin_text = f"{1000 * margin['min']:8.1f}" if margin and margin["min"] is not None else f"{'-':>8}"
        frames = s["frames"]["end"] - s["frames"]["begin"] + 1 if s else 0
        name = os.path.basename(r["clip"])
        rows.append(f"{name[:32]:<32} {r['status']:<10} {frames:>7} {mm(s, 'unbalanced')} "
                    f"{mm(s, 'balanced')} {margin_text} {r['seconds']:7.3f}")
    ok = sum(r["status"] == "ok" for r in records)
    skipped = sum(r["status"] == "up to date" for r in records)
    failed = [r for r in records if r["status"] == "failed"]
    frames = sum(r["frames"] for r in records)
    rate = frames / wall_seconds if wall_seconds > 0 else 0.0
    rows.append(f"{len(records)} clips: {ok} balanced, {skipped} up to date, {len(failed)} failed; "
                f"{frames} frames in {wall_seconds:.2f} s ({rate:,.0f} frames/s)")
    for r in failed:
        rows.append(f"failed: {r['error']}")
    return "\n".join(rows)


def summary_json(records, wall_seconds):
    return {"clips": [{k: v for k, v in r.items() if k != "csv"} for r in records],
            "balanced": sum(r["status"] == "ok" for r in records),
            "up_to_date": sum(r["status"] == "up to date" for r in records),
            "failed": sum(r["status"] == "failed" for r in records),
            "frames": sum(r["frames"] for r in records),
            "wall_time": wall_seconds}


def main(argv=None):
    parser = make_parser()
    opt = parser.parse_args(argv)
    prog = "velmora.batch"
    try:
        if opt.jobs is not None and opt.jobs < 1:
            raise BadInput(f"-j {opt.jobs} is out of range: at least 1")
        if opt.clips_per_task is not None and opt.clips_per_task < 1:
            raise BadInput(f"--clips-per-task {opt.clips_per_task} is out of range: at least 1")
        if opt.threads and opt.scheduler:
            raise BadInput("--threads and --scheduler exclude each other")
        if opt.physics and not _velmora.physics_available():
            raise BadInput("--physics: " + _velmora.physics_unavailable())
        if opt.workers_write and not opt.scheduler:
            raise BadInput("--workers-write is for --scheduler (the workers of a local cluster always write)")
        settings = settings_from_options(opt)
        robot = opt.robot or default_robot()
        records, wall = run_batch(opt.batch, opt.output_dir, robot, settings, jobs=opt.jobs,
                                  scheduler=opt.scheduler, threads=opt.threads, force=opt.force,
                                  quiet=opt.quiet, chunk=opt.clips_per_task,
                                  physics=opt.physics_engine if opt.physics else False,
                                  workers_write=True if opt.workers_write else None)
    except BadInput as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return EXIT_BAD_INPUT
    print(summary_table(records, wall))
    if opt.json:
        text = json.dumps(summary_json(records, wall), indent=1)
        if opt.json == "-":
            print(text)
        else:
            try:
                velmora.write_atomically(opt.json, text.encode())
            except OSError as e:
                print(f"{prog}: {e}", file=sys.stderr)
                return EXIT_BAD_INPUT
    return EXIT_CLIP_FAILED if any(r["status"] == "failed" for r in records) else 0


if __name__ == "__main__":
    sys.exit(main())
