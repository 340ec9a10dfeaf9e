"""Balance robot motions from Python: numpy arrays in and out.

Five lines balance the sample walk::

    import velmora
    robot = velmora.Robot.from_urdf("data/humanoid.urdf")
    motion = velmora.Motion.load(robot, "data/motions/walk.yaml")
    result = velmora.balance(robot, motion, iterations=2, boundary="position", smoother="quintic")
    print(result.summary["zmp_error"]["balanced"]["max_xy"], result.joint_pos.shape)

Every keyword of :func:`balance` is a setting of the balancer's panel or of the motion
generation, with the same default, range and decimals as the ``velmora-balance`` command; a
bad value raises ``ValueError`` with the command's one-line message. A run is the command's
own (the same code, the same summary, warnings included); ``physics=True`` adds its physics
check. Files that cannot be read
raise ``OSError`` (``FileNotFoundError`` when missing); a file the loaders reject and a failed
run raise ``RuntimeError``. The interpreter's lock is released while a motion balances, so
several Python threads balance several motions at once.

World coordinates with z up, lengths in metres, angles in radians, times in seconds;
quaternions are ordered x, y, z, w.
"""
import inspect as _inspect
import os as _os

from . import _velmora
from ._velmora import Motion, Robot

__all__ = ["Robot", "Motion", "Result", "balance", "check", "settings", "write_atomically"]

_TABLE = _velmora.settings_table()

# Keyword names: the option keys with '_' for '-'; the two names the examples use
# stand for the boundary condition and smoother.
_KEYWORDS = {rule["key"].replace("-", "_"): rule["key"] for rule in _TABLE}
_KEYWORDS.update({"time_range": "time-range", "se3": "se3"})
_ALIASES = {"boundary": "boundary_condition", "smoother": "boundary_smoother"}


def settings():
    """The settings :func:`balance` takes, as a list of dicts (key, kind, min, max, decimals,
    default, unit, help, choices, ...): the balancer's panel values, then the generation's."""
    return [dict(rule) for rule in _TABLE]


def write_atomically(path, data):
    """Writes bytes to path through a temporary file beside it that is renamed into place, so
    that a failure never leaves a half-written file (an earlier file of that name stays).
    OSError with "PATH: cannot write the file: REASON" on failure."""
    _velmora.write_file_atomically(_os.fspath(path), bytes(data))


class Result:
    """The outcome of :func:`balance`. Arrays have one row per written frame (N rows, frames
    ``first_frame`` ... ``first_frame + N - 1`` at ``frame_rate``); those marked *view* share
    the balanced motion's memory (read-only, no copy).

    - ``time`` (N,) [s]
    - ``joint_pos`` (N, joints) [rad or m], *view*; ``joint_names``
    - ``root_pos`` (N, 3) world [m], *view*; ``root_rot`` (N, 3, 3) link to world, *view*;
      ``root_quat_xyzw`` (N, 4); ``root_rpy`` (N, 3) [rad]
    - ``link_transforms`` (N, links, 4, 4), *view*, with ``se3=True`` (else None); ``link_names``
    - ``zmp_desired``, ``zmp_balanced``, ``zmp_unbalanced`` (N, 3) world [m], *views*: the
      desired ZMP and the ZMP recomputed from the balanced and the unbalanced motion
    - ``zmp_relative`` (N, 3) the balancer's ZMP in root link coordinates, *view*
    - ``cm`` (N, 3) whole-body CM of the balanced motion, world [m], *view*
    - ``contacts`` (N, contact links) bool, *view*; ``contact_links``
    - ``summary``: the command's summary as a dict (lengths [m], times [s]), parsed from
      ``summary_json()`` (what ``velmora-balance --json`` writes); ``summary_text()`` as the
      command prints it
    - ``metrics``: the feasibility metrics before and after balancing, ``summary["metrics"]``
      (millimetres, shares of frames, degrees; docs/velmora-balance.md); ``verdict`` and
      ``verdict_reason``: "feasible", "repaired" or "infeasible", and why
    """

    @property
    def metrics(self):
        return self._core.summary["metrics"]

    @property
    def verdict(self):
        return self._core.summary["verdict"]

    @property
    def verdict_reason(self):
        return self._core.summary["verdict_reason"]

    def __init__(self, core):
        self._core = core

    def __getattr__(self, name):
        return getattr(self._core, name)

    def __dir__(self):
        return sorted(set(dir(type(self))) | {n for n in dir(self._core) if not n.startswith("_")})

    def __repr__(self):
        s = self._core.summary
        e = s["zmp_error"]
        count = s["frames"]["end"] - s["frames"]["begin"] + 1
        return (f"<velmora.Result {s['motion']}: {count} frames, max xy "
                f"{1000 * e['unbalanced']['max_xy']:.2f} mm -> {1000 * e['balanced']['max_xy']:.2f} mm>")

    def to_csv(self, path):
        """Writes the balanced motion as the command's CSV file (docs/motion-csv.md),
        atomically: a failure leaves no half-written file."""
        write_atomically(path, self._core.csv_text())

    def to_html(self, path):
        """Writes the run's HTML report (docs/report.md), as velmora-balance --report does:
        one file that opens offline with the 3D playback, the charts and the summary."""
        self._core.to_html(path)

    def to_dataframe(self):
        """The balanced motion as a pandas DataFrame: the CSV's columns (docs/motion-csv.md;
        numbers in their shortest exact form, so the values are exact), then the ZMP recomputed
        from the balanced and from the unbalanced motion. Needs pandas."""
        try:
            import pandas
        except ImportError:
            raise ImportError("to_dataframe needs pandas (Debian: python3-pandas)") from None
        import io
        c = self._core
        frame = pandas.read_csv(io.BytesIO(c.csv_text()))
        for prefix, array in (("zmp_balanced", c.zmp_balanced), ("zmp_unbalanced", c.zmp_unbalanced)):
            for i, axis in enumerate("xy"):
                frame[f"{prefix}_{axis}"] = array[:, i]
        return frame


def _settings_from_keywords(keywords):
    given = {}
    for name, value in keywords.items():
        primary = _ALIASES.get(name, name)
        if primary not in _KEYWORDS:
            raise TypeError(f"balance() got an unexpected keyword argument '{name}'")
        key = _KEYWORDS[primary]
        if key in given:
            raise TypeError(f"balance() got '{name}' twice (also as another name)")
        given[key] = value
    return given


def _check_run_arguments(robot, motion, threads):
    """What balance and check take: a Motion of this robot, a whole number of threads."""
    if not isinstance(motion, Motion):
        raise TypeError("motion must be a velmora.Motion (Motion.load or Motion.from_arrays)")
    if isinstance(robot, Robot) and robot.urdf != motion.robot.urdf:
        raise ValueError(f"the motion {motion.path} was loaded for another robot than {robot.path}")
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise ValueError(f"threads {threads!r} is not a whole number: 0 (every core) or more")


def balance(robot, motion, *, threads=0, physics=False, physics_engine=None, friction=None, **settings):
    _check_run_arguments(robot, motion, threads)
    if not isinstance(physics, bool):
        raise ValueError(f"physics {physics!r} is not True or False")
    if physics_engine is not None and physics_engine not in _velmora.physics_engines:
        raise ValueError(f"physics_engine {physics_engine!r} is not one of "
                         + ", ".join(repr(e) for e in _velmora.physics_engines))
    options = {} if friction is None else {"friction": float(friction)}
    if physics_engine is not None:
        options["physics_engine"] = physics_engine
    return Result(_velmora.balance(motion, _settings_from_keywords(settings), threads, physics, **options))


def check(robot, motion, *, threads=0, **settings):
    """Measures `motion` of `robot` as given and judges it, balancing nothing, as
    ``velmora-balance --check`` does: the summary as a dict, its "metrics" (only "before") and
    "verdict" ("feasible", "repairable" or "infeasible", with "verdict_reason"). Takes the
    keywords of :func:`balance` (the verdict's thresholds among them) but physics."""
    _check_run_arguments(robot, motion, threads)
    return _velmora.check(motion, _settings_from_keywords(settings), threads)


def _balance_signature_and_doc():
    params = [_inspect.Parameter("robot", _inspect.Parameter.POSITIONAL_OR_KEYWORD),
              _inspect.Parameter("motion", _inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    lines = []
    for rule in _TABLE:
        name = rule["key"].replace("-", "_")
        params.append(_inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY,
                                         default=rule["default"]))
        if rule["kind"] == "choice":
            accepted = "one of " + ", ".join(repr(c) for c in rule["choices"])
        elif rule["kind"] == "switch":
            accepted = "True or False"
        else:
            accepted = rule["range_text"]
            if rule["kind"] == "number":
                accepted += f", {rule['decimals']} decimal{'s' if rule['decimals'] != 1 else ''}"
        lines.append(f"    {name} ({rule['kind']}, default {rule['default']!r}): {rule['help']}; "
                     f"{accepted}")
    params.append(_inspect.Parameter("time_range", _inspect.Parameter.KEYWORD_ONLY, default=None))
    params.append(_inspect.Parameter("se3", _inspect.Parameter.KEYWORD_ONLY, default=False))
    params.append(_inspect.Parameter("threads", _inspect.Parameter.KEYWORD_ONLY, default=0))
    params.append(_inspect.Parameter("physics", _inspect.Parameter.KEYWORD_ONLY, default=False))
    params.append(_inspect.Parameter("physics_engine", _inspect.Parameter.KEYWORD_ONLY, default=None))
    params.append(_inspect.Parameter("friction", _inspect.Parameter.KEYWORD_ONLY, default=None))
    lines.append("    time_range (default None): (begin, end) [s], generate only this part of the "
                 "motion; 0 <= begin < end")
    lines.append("    se3 (default False): generate the poses of all links, not only the root's "
                 "(Result.link_transforms)")
    lines.append("    threads (default 0): threads a long motion is balanced on, 0 for every core, 1 "
                 "for the calling thread alone (e.g. inside a pool of one's own); the result is "
                 "the same to the last bit")
    lines.append("    physics (default False): also check both motions in the physics engine, as "
                 "velmora-balance --physics does (summary[\"physics\"], and its warnings)")
    lines.append("    physics_engine (default None: " + repr(_velmora.default_physics_engine) + "): one of "
                 + ", ".join(repr(e) for e in _velmora.physics_engines) + "; "
                 + _velmora.physics_engine_help.replace("\n", " "))
    lines.append("    friction (default None: the engine's default): friction coefficient of the "
                 "simulated floor, 0 to 10")
    doc = (
        "Balances `motion` of `robot` as the velmora-balance command does and returns a Result:\n"
        "an unbalanced run (no iteration, no CM adjustment) and the balanced run, both with the\n"
        "ZMP recomputed from the written motion, and the command's summary and warnings.\n\n"
        "Keywords (defaults and ranges are the balancer panel's, the generation's and the verdict's own;\n"
        "`boundary` and `smoother` are accepted for boundary_condition and boundary_smoother):\n"
        + "\n".join(lines) +
        "\n\nRaises ValueError with the command's message for a bad value (e.g. \"--gravity 200 is\n"
        "out of range: 0.01 to 99.99 m/s^2\") or a motion that cannot be run, RuntimeError when\n"
        "the balancer fails. The interpreter's lock is released while balancing; one Motion is\n"
        "balanced by one thread at a time (others wait).")
    return _inspect.Signature(params), doc


balance.__signature__, balance.__doc__ = _balance_signature_and_doc()
