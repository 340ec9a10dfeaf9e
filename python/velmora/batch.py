"""Balance a whole dataset of motions with one robot and the same settings, and judge every clip.

    python3 -m velmora.batch --batch DIR_OR_LIST --output-dir OUT [--scheduler ADDRESS] [-j N] ...

DIR_OR_LIST is a folder (every motion in it, by name: the clip kinds of velmora-balance
--batch, key poses .yaml/.yml and dense .csv, .npy, .npz) or a text file listing one motion file per line
(relative to the list's folder; '#' starts a comment). Each clip is balanced whole,
in-process, by a worker, as velmora-balance --batch balances it (the same run, the same files,
the same metrics and verdict): over a Dask distributed cluster (``--scheduler ADDRESS``;
without it a local cluster of N worker processes is started) or, with ``--threads``, on N
threads of this process. The workers get the robot and motion texts, not paths, so they need
no shared file system for their input. The results are ``OUT/<name>-balanced.csv`` (the
command's CSV) and ``OUT/<name>-balanced.json`` (the run's summary; ``<name>-check.json`` alone
with ``--check``), each written atomically: by the workers of a local cluster (and of a
running one with ``--workers-write``), else streamed back and written here. A clip that fails
is reported and skipped; a clip whose results were made from the same robot, clip and
settings (their fingerprint) is not run again (``--force`` does). At the end the counts per
verdict, the distributions and the worst clips, as the command prints them; ``--json FILE``
also writes every clip's summary ("-" for standard output), ``--metrics FILE.csv`` the table
of every clip's metrics, ``--report`` the dataset page.

Exit status: 0 when every clip was balanced (or up to date), 1 when a clip failed, 2 for bad
options or input, 3 with ``--strict`` when a clip did not pass (infeasible, or a warning that
fails a run; with ``--check`` anything but feasible).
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
EXIT_STRICT = 3
# The clip kinds of both batches, from the one list the C++ side keeps.
MOTION_EXTENSIONS = tuple(_velmora.clip_extensions())
# The batch's page in the output folder, by the name no clip's report takes.
INDEX_PAGE = "index.html"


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
                 physics=False, check=False, name=None, report=False):
    """Balances (or with check measures) one clip from its text; never raises. A dict: clip, ok,
    error (the one-line message), summary_json, frames, csv (bytes, or None when the files were
    written here, into output_dir, or nothing was balanced), report, seconds (wall time in the
    worker). The whole clip runs in the module without the interpreter's lock. Without
    clip_text the clip is read here, where it runs."""
    start = time.perf_counter()
    if clip_text is None:
        clip_text, error = read_clip(clip_path)
        if error:
            return {"clip": clip_path, "ok": False, "error": error, "summary_json": None, "frames": 0,
                    "csv": None, "written": False, "report": False, "seconds": time.perf_counter() - start}
    try:
        out = _velmora.balance_clip(_robot(robot_path, robot_text), clip_path, clip_text, settings,
                                    output_dir, physics, check, name, report)
    except Exception as e:  # a worker keeps going whatever one clip does
        out = {"clip": clip_path, "ok": False, "error": f"{clip_path}: {type(e).__name__}: {e}",
               "summary_json": None, "frames": 0, "csv": None, "written": False, "report": False}
    out["seconds"] = time.perf_counter() - start
    return out


def balance_clips(robot_path, robot_text, clips, settings, output_dir=None, physics=False, check=False):
    """balance_clip over a list of (path, text or None, name): one task per chunk of small clips. With
    output_dir the worker writes each clip's files there itself (it shares the file system
    with the client) and sends back only the summary, not the CSV."""
    return [balance_clip(robot_path, robot_text, p, t, settings, output_dir, physics, check, n)
            for p, t, n in clips]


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


def clip_names(output_dir, clips, check=False):
    """The clips' names in the outputs, as velmora-balance --batch names them: unique, decided
    before any clip runs (BadInput when two clips would write the same files)."""
    try:
        return _velmora.batch_clip_names(output_dir, clips, check)
    except ValueError as e:
        raise BadInput(str(e)) from None


def output_paths(output_dir, clip, name=None, check=False):
    """The clip's CSV and JSON in output_dir, as velmora-balance --batch names them."""
    paths = (_velmora.clip_paths_named(output_dir, name, check) if name is not None
             else _velmora.clip_paths(output_dir, clip))
    return paths["csv"], paths["json"]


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


def _clip_reports(text):
    if text == "all":
        return -1
    try:
        n = int(text)
    except ValueError:
        n = -2
    if n < 0:
        raise argparse.ArgumentTypeError(f"{text} is out of range: a whole number from 0, or all")
    return n


def make_parser():
    p = argparse.ArgumentParser(
        prog="python3 -m velmora.batch",
        description="Balance every motion of a folder or list with one robot and the same "
                    "settings, over a Dask cluster or on threads, and judge every clip.")
    p.add_argument("--batch", required=True, metavar="DIR_OR_LIST",
                   help="a folder of motion files or a file listing one per line")
    p.add_argument("--output-dir", required=True, metavar="OUT",
                   help="where the results go (made with the folders above it)")
    p.add_argument("--robot", metavar="URDF", default=None,
                   help="the robot (default: humanoid.urdf in $VELMORA_DATA_DIR)")
    p.add_argument("-j", "--jobs", type=int, default=None, metavar="N",
                   help="workers of a local cluster or threads (default: all cores)")
    p.add_argument("--scheduler", metavar="ADDRESS", default=None,
                   help="a running Dask scheduler, e.g. tcp://host:8786 (default: start a local cluster)")
    p.add_argument("--connect-timeout", type=float, default=5.0, metavar="S",
                   help="how long to wait for the scheduler to answer [s] (default 5)")
    p.add_argument("--threads", action="store_true",
                   help="balance on threads of this process instead of a Dask cluster")
    p.add_argument("--clips-per-task", type=int, default=None, metavar="K",
                   help="clips in one Dask task (default: about eight tasks per worker)")
    p.add_argument("--workers-write", action="store_true",
                   help="with --scheduler: the workers write the files into OUT themselves (they "
                        "see OUT under the same path) instead of sending every CSV back; a "
                        "local cluster always does")
    p.add_argument("--force", action="store_true",
                   help="run clips whose results are up to date too (made from the same robot, "
                        "clip and settings)")
    p.add_argument("--check", action="store_true",
                   help="measure every clip as given and judge it, balancing nothing (the "
                        "JSON summaries and the tables only)")
    p.add_argument("--physics", action="store_true",
                   help="check each clip's unbalanced and balanced motion in the physics engine, as "
                        "velmora-balance --batch --physics does (its figures in each summary)")
    p.add_argument("--physics-engine", choices=_velmora.physics_engines,
                   default=_velmora.default_physics_engine,
                   help="with --physics: " + _velmora.physics_engine_help.replace("\n", " "))
    p.add_argument("--strict", action="store_true",
                   help="exit with status 3 when a clip does not pass (infeasible, or a warning "
                        "that fails a run; with --check anything but feasible)")
    p.add_argument("--json", metavar="FILE", default=None,
                   help="also write every clip's summary as JSON ('-': standard output)")
    p.add_argument("--metrics", metavar="FILE.csv", default=None,
                   help="the metrics and verdict of every clip as CSV ('-': standard output)")
    p.add_argument("--report", metavar="FILE.html", nargs="?", const="", default=None,
                   help=f"the dataset page; without a name OUT/{INDEX_PAGE}")
    p.add_argument("--clip-reports", type=_clip_reports, default=20, metavar="N|all",
                   help="with --report: how many clips get a report of their own, the worst first, "
                        "or all (default 20)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress and no summary: errors only")
    g = p.add_argument_group("settings (the balancer's panel, the motion generation and the verdict)")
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
    """What the batch says while it runs (velmora-balance --batch's words and rules): a bar
    redrawn on a terminal, a line every few seconds on a pipe, failures as they come."""

    def __init__(self, total, stream, quiet):
        self.stream = stream
        tty = hasattr(stream, "isatty") and stream.isatty()
        self.core = _velmora.BatchProgress(total, tty, quiet)

    def clip(self, record):
        text = self.core.clip(_state(record), record["frames"], record["error"])
        if text:
            self.stream.write(text)
            self.stream.flush()

    def finish(self):
        self.stream.write(self.core.finish())
        self.stream.flush()


def _state(record):
    return {"ok": "balanced", "up to date": "up to date"}.get(record["status"], "failed")


def _record_from_result(out, output_dir, name, check):
    clip = out["clip"]
    record = {"clip": clip, "name": name, "status": "failed", "error": out["error"], "frames": 0,
              "seconds": out.get("seconds", 0.0), "summary_json": None, "report": bool(out.get("report"))}
    if not out["ok"]:
        return record
    csv_path, json_path = output_paths(output_dir, clip, name, check)
    if not out.get("written"):
        try:
            velmora.write_atomically(json_path, out["summary_json"].encode())
            if out["csv"] is not None:
                velmora.write_atomically(csv_path, out["csv"])
        except OSError as e:
            record["error"] = str(e)
            return record
    record.update(status="ok", error=None, frames=out["frames"], summary_json=out["summary_json"],
                  output=csv_path if out["csv"] is not None or out.get("written") else None)
    return record


def _skipped_record(clip, name, summary_json, report):
    return {"clip": clip, "name": name, "status": "up to date", "error": None, "frames": 0, "seconds": 0.0,
            "summary_json": summary_json, "report": report}


def _chunks(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


def run_threads(robot_path, robot_text, todo, settings, jobs, emit_record, output_dir, physics=False,
                check=False):
    """One clip per task on a pool of threads of this process, each thread writing its clip's
    files (the module releases the interpreter's lock while it loads, balances and formats,
    and so does Python while it writes)."""
    from concurrent.futures import ThreadPoolExecutor, as_completed

    def work(path, text, name):
        out = balance_clip(robot_path, robot_text, path, text, settings, output_dir, physics, check, name)
        return _record_from_result(out, output_dir, name, check)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(work, p, t, n) for p, t, n in todo]
        for f in as_completed(futures):
            emit_record(f.result())


def auto_chunk(clips, workers):
    """Clips per task: about eight tasks per worker, so that a task's own cost (a few
    milliseconds in the scheduler) stays small against its clips while results still stream."""
    return max(1, min(50, clips // (8 * max(1, workers))))


def connect(scheduler, timeout):
    """A client of the Dask scheduler at `scheduler`; BadInput in one line when it does not
    answer within `timeout` seconds."""
    import warnings
    from distributed import Client
    # The client's own log lines and its libraries' deprecation notes about the failed
    # connection stay quiet: the batch says it, in one line.
    quiet = logging.getLogger("distributed")
    level = quiet.level
    quiet.setLevel(logging.CRITICAL)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            return Client(scheduler, timeout=timeout)
    except (OSError, TimeoutError) as e:
        timed_out = isinstance(e, TimeoutError) or "Timed out" in str(e)
        reason = "" if timed_out or not str(e) else f" ({str(e).splitlines()[0]})"
        raise BadInput(f"the Dask scheduler at {scheduler} does not answer within {timeout:g} s{reason}; "
                       f"check the address or raise --connect-timeout") from None
    except ValueError as e:
        raise BadInput(f"--scheduler {scheduler}: {e}") from None
    finally:
        quiet.setLevel(level)


def run_dask(robot_path, robot_text, todo, settings, jobs, scheduler, emit, chunk=None,
             output_dir=None, timings=None, physics=False, check=False, connect_timeout=5.0):
    """The clips over a Dask cluster: a running one at `scheduler`, else a local cluster of
    `jobs` worker processes started here. With output_dir the workers write the files
    themselves (a local cluster always shares this file system). `timings`, a dict, gets
    "start" (the cluster up and every worker warmed, [s]) and "clips" (the rest)."""
    from distributed import Client, LocalCluster, as_completed
    started = time.perf_counter()
    cluster = None
    if scheduler:
        client = connect(scheduler, connect_timeout)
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
                             [physics] * len(chunks), [check] * len(chunks), pure=False)
        groups = {f.key: g for f, g in zip(futures, chunks)}
        for done in as_completed(futures, with_results=True, raise_errors=False).batches():
            for f, outs in done:
                group = groups[f.key]
                if f.status != "finished":  # a worker lost, or the task failed outside balance_clip
                    outs = [{"clip": p, "ok": False, "error": f"{p}: the worker failed: {outs!r}",
                             "seconds": 0.0} for p, _, _ in group]
                for out, (_, _, name) in zip(outs, group):
                    emit(out, name)
        if timings is not None:
            timings["start"] = balancing - started
            timings["clips"] = time.perf_counter() - balancing
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def run_batch(batch, output_dir, robot_path, settings, jobs=None, scheduler=None, threads=False,
              force=False, quiet=False, stream=None, chunk=None, workers_write=None, timings=None,
              physics=False, check=False, connect_timeout=5.0, reports=False):
    """Runs every clip of `batch` into output_dir; the per-clip records, in clip order, and
    the wall time [s]. BadInput for a bad list, robot or output folder, or clips that would
    write the same files.

    On Dask, workers_write says whether the workers write the files themselves (they must see
    output_dir as this process does) instead of sending each CSV back: by default they do on a
    local cluster and do not on a running one (`scheduler`). `timings` as in run_dask. With
    `reports` a clip is up to date only with its report."""
    start = time.perf_counter()
    stream = stream or sys.stderr
    clips = list_clips(batch)
    names = clip_names(output_dir, clips, check)
    robot_text, error = read_clip(robot_path)
    if error:
        raise BadInput(error)
    try:
        robot = velmora.Robot.from_urdf_string(robot_text, robot_path)
    except RuntimeError as e:
        raise BadInput(str(e)) from None
    try:
        os.makedirs(output_dir, exist_ok=True)
    except OSError as e:
        raise BadInput(f"{output_dir}: cannot make the output folder: {e.strerror or e}") from None
    _velmora.remove_stale_temporaries(output_dir)
    jobs = jobs or os.cpu_count() or 1

    if not threads and workers_write is None:
        workers_write = not scheduler
    # Where the clips run on this machine (threads, or a local cluster's workers), each is read
    # again where it runs: the batch keeps no clip's text, whatever the dataset's size. The
    # workers of a running cluster get the texts (they may not see the clips' folder).
    read_where_run = threads or not scheduler

    records = {}
    progress = Progress(len(clips), stream, quiet)
    todo = []
    for clip, name in zip(clips, names):
        text, error = read_clip(clip)
        if error:
            records[clip] = {"clip": clip, "name": name, "status": "failed", "error": error, "frames": 0,
                             "seconds": 0.0, "summary_json": None, "report": False}
            progress.clip(records[clip])
            continue
        stored = None
        if not force:
            fingerprint = _velmora.clip_fingerprint(robot, text, settings, physics, check)
            stored = _velmora.clip_up_to_date(output_dir, name, fingerprint, check, False)
        if stored is not None:
            report = os.path.exists(_velmora.clip_paths_named(output_dir, name)["report"])
            records[clip] = _skipped_record(clip, name, stored, report)
            progress.clip(records[clip])
        else:
            todo.append((clip, None if read_where_run else text, name))
        del text

    def emit_record(record):
        records[record["clip"]] = record
        progress.clip(record)

    def emit(out, name):
        emit_record(_record_from_result(out, output_dir, name, check))

    if todo:
        if threads:
            run_threads(robot_path, robot_text, todo, settings, jobs, emit_record, output_dir, physics, check)
        else:
            run_dask(robot_path, robot_text, todo, settings, jobs, scheduler, emit, chunk,
                     os.path.abspath(output_dir) if workers_write else None, timings, physics, check,
                     connect_timeout)
    progress.finish()
    return [records[c] for c in clips], time.perf_counter() - start


def write_clip_reports(records, output_dir, robot_path, settings, count, physics=False):
    """Each of the `count` worst clips (-1: every clip) gets its report, run again here for it
    (the same run, the same files); their records say so."""
    robot_text, _ = read_clip(robot_path)
    order = _velmora.worst_first(_table(records))
    left = len(order) if count < 0 else count
    for i in order:
        r = records[i]
        if r["status"] == "failed" or left <= 0:
            continue
        left -= 1
        paths = _velmora.clip_paths_named(output_dir, r["name"])
        if os.path.exists(paths["report"]) and r["status"] == "up to date":
            r["report"] = True
            continue
        text, error = read_clip(r["clip"])
        if error:
            continue
        out = balance_clip(robot_path, robot_text, r["clip"], text, settings, output_dir, physics, False,
                           r["name"], True)
        r["report"] = bool(out.get("report"))


def _table(records):
    """The records as the module's batch tables take them."""
    return [{"clip": r["clip"], "name": r["name"], "state": _state(r), "error": r["error"],
             "summary_json": r.get("summary_json"), "report": r.get("report", False)} for r in records]


def summary_table(records, wall_seconds, threads=1):
    """What the batch prints at its end, as velmora-balance --batch prints it."""
    return _velmora.dataset_end_text(_table(records), wall_seconds, threads)


def summary_json(records, wall_seconds):
    clips = []
    for r in records:
        entry = {k: v for k, v in r.items() if k not in ("csv", "summary_json")}
        entry["summary"] = json.loads(r["summary_json"]) if r.get("summary_json") else None
        entry["verdict"] = entry["summary"]["verdict"] if entry["summary"] else "failed"
        clips.append(entry)
    return {"clips": clips,
            "balanced": sum(r["status"] == "ok" for r in records),
            "up_to_date": sum(r["status"] == "up to date" for r in records),
            "failed": sum(r["status"] == "failed" for r in records),
            "frames": sum(r["frames"] for r in records),
            "wall_time": wall_seconds}


def _write(path, data, prog):
    if path == "-":
        sys.stdout.write(data.decode("utf-8", errors="replace"))
        return True
    try:
        velmora.write_atomically(path, data)
        return True
    except OSError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return False


def main(argv=None):
    parser = make_parser()
    opt = parser.parse_args(argv)
    prog = "velmora.batch"
    try:
        if opt.jobs is not None and opt.jobs < 1:
            raise BadInput(f"-j {opt.jobs} is out of range: at least 1")
        if opt.clips_per_task is not None and opt.clips_per_task < 1:
            raise BadInput(f"--clips-per-task {opt.clips_per_task} is out of range: at least 1")
        if not opt.connect_timeout > 0:
            raise BadInput(f"--connect-timeout {opt.connect_timeout:g} is out of range: above 0 s")
        if opt.threads and opt.scheduler:
            raise BadInput("--threads and --scheduler exclude each other")
        if opt.physics and not _velmora.physics_available():
            raise BadInput("--physics: " + _velmora.physics_unavailable())
        if opt.check and opt.physics:
            raise BadInput("--physics is for a balanced motion: --check balances nothing")
        if opt.workers_write and not opt.scheduler:
            raise BadInput("--workers-write is for --scheduler (the workers of a local cluster always write)")
        if [opt.json, opt.metrics].count("-") > 1:
            raise BadInput("--json - and --metrics -: only one of them can go to standard output")
        settings = settings_from_options(opt)
        robot = opt.robot or default_robot()
        physics = opt.physics_engine if opt.physics else False
        records, wall = run_batch(opt.batch, opt.output_dir, robot, settings, jobs=opt.jobs,
                                  scheduler=opt.scheduler, threads=opt.threads, force=opt.force,
                                  quiet=opt.quiet, chunk=opt.clips_per_task, physics=physics,
                                  workers_write=True if opt.workers_write else None, check=opt.check,
                                  connect_timeout=opt.connect_timeout)
        if opt.report is not None and not opt.check and opt.clip_reports != 0:
            write_clip_reports(records, opt.output_dir, robot, settings, opt.clip_reports, physics)
    except BadInput as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return EXIT_BAD_INPUT
    table = _table(records)
    out = sys.stderr if "-" in (opt.json, opt.metrics) else sys.stdout
    if not opt.quiet:
        print(_velmora.dataset_end_text(table, wall, opt.jobs or os.cpu_count() or 1), file=out, end="")
    if opt.json and not _write(opt.json, json.dumps(summary_json(records, wall), indent=1).encode() + b"\n", prog):
        return EXIT_BAD_INPUT
    if opt.metrics and not _write(opt.metrics, _velmora.dataset_csv(table), prog):
        return EXIT_BAD_INPUT
    if opt.report is not None:
        page = opt.report or os.path.join(opt.output_dir, INDEX_PAGE)
        if not _write(page, _velmora.dataset_page(table, f"Dataset {opt.batch}", opt.check), prog):
            return EXIT_BAD_INPUT
    if any(r["status"] == "failed" for r in records):
        return EXIT_CLIP_FAILED
    if opt.strict and not all(_velmora.passes_strict(table, opt.check)):
        return EXIT_STRICT
    return 0


if __name__ == "__main__":
    sys.exit(main())
