#!/usr/bin/env python3
"""Writes a dataset of walking clips for the sample humanoid, made after data/motions/walk.yaml
(docs/motion-format.md): each clip rests, walks straight ahead, brings its feet together and
rests again until its duration. Per clip the step length, the step width (the distance
between the feet) and the speed (how long a step takes) vary, and every key pose gets a little
noise in its time, its waist position and where the swing foot lands.

    python3 python/tools/make_walk_dataset.py --output-dir OUT [--count 1000] [--duration 10] [--seed 1]

writes key-pose clips walk-0000.yaml ... of `--duration` seconds.

    PYTHONPATH=build/python /usr/bin/python3 python/tools/make_walk_dataset.py --output-dir OUT --dense \
        [--count 11000] [--min-duration 2] [--max-duration 30] [--fps 30] [--faults 0.5] [-j N]

writes dense clips walk-00000.csv ... as a motion-capture collection has them
(docs/motion-dense.md, with a header, no contact columns): each clip's key poses (a walk, or
a sway in double support for clips too short to walk) sampled at `--fps` frames/s through the
velmora module (the unbalanced generation: the key poses as the provider interpolates them),
of a length drawn between the two durations, with noise as a cleaned recording keeps it
(0.0005 rad on the joints, 0.2 mm on the root) and, for a share `--faults` of them, one fault of the kinds a
retargeted dataset has, drawn at random:

- lowered: the whole clip 1 to 4 cm below the floor (penetration: infeasible);
- drift: the root drifting 1.5 to 4 cm/s along the floor, feet and all (a foot sliding while on
  the floor: repaired by balancing, which holds the feet);
- lean: the waist 5 to 12 cm ahead of the feet throughout (the ZMP outside the support polygon:
  repaired in the middle, infeasible where the boundary smoother fades the correction in);
- hop: a hop of 3 to 8 cm in the last rest (flight: infeasible);
- fast: the walk at 1.6 to 2.4 times its pace (large ZMP errors).

OUT/faults.txt lists each clip's duration, fault and its size (as CSV; not a clip's ending). The clips are the same for the
same seed. Angles in degrees in the key poses, radians in the dense clips; lengths in metres,
times in seconds, world coordinates with x forward and z up.
"""
import argparse
import os
import random

REST_WAIST_X = -0.00015   # waist behind the feet so that the CM stands over the soles at rest [m]
WAIST_Z = 0.78            # [m]
FOOT_Z = 0.07             # ankle height with the sole on the floor [m]
LIFT = 0.04               # swing foot lift [m]
SOLE_X = 0.02             # sole centre ahead of the ankle [m]
REST = 0.6                # rest at the start [s]


def clip_text(rng, duration, index, pace=None, waist_ahead=0.0):
    """A walk of `duration` seconds; `pace` (1: walk.yaml's) drawn when not given; the waist
    `waist_ahead` metres ahead of where it balances, throughout."""
    step_length = rng.uniform(0.08, 0.18)       # [m]
    width = rng.uniform(0.14, 0.20)             # distance between the feet [m]
    speed = rng.uniform(0.8, 1.25) if pace is None else pace
    shift, swing = 0.5 / speed, 0.8 / speed     # double support, single support [s]
    sway = 0.035 * width / 0.16                 # waist sway towards the support foot [m]
    half = width / 2

    def jitter(scale):
        return rng.gauss(0.0, scale)

    feet = {"l_foot": [0.0, half], "r_foot": [0.0, -half]}
    keys = []

    def key(t, waist=None, links=None, zmp=None, base=None, comment=None):
        keys.append((t, waist, links, zmp, base, comment))

    t = REST
    key(0.0, (REST_WAIST_X, 0.0), {n: (p[0], p[1], FOOT_Z, True) for n, p in feet.items()},
        base="r_foot", comment="rest")
    key(t)
    support, swing_foot = "r_foot", "l_foot"
    first = True
    # Steps while a closing step and the final rest (0.6 s) still fit.
    while t + 2 * (shift + swing) + 0.6 + 0.6 <= duration:
        length = step_length * (0.67 if first else 1.0)
        sup, sw = feet[support], feet[swing_foot]
        zmp = (sup[0] + SOLE_X, sup[1])
        mid = (sup[0] + sw[0]) / 2
        side = 1.0 if sup[1] > 0 else -1.0
        t += shift + jitter(0.01)
        shift_x = mid + 0.6 * (sup[0] - mid) + REST_WAIST_X
        key(t, (shift_x + jitter(0.002), side * sway + jitter(0.002)), zmp=zmp, base=support,
            comment=f"ZMP onto {support}")
        target = (sup[0] + length + jitter(0.004) if not first else sw[0] + length + jitter(0.004),
                  sw[1] + jitter(0.003))
        land_x = (sup[0] + target[0]) / 2 + REST_WAIST_X
        t += swing / 2 + jitter(0.01)
        key(t, ((shift_x + land_x) / 2, side * (sway + 0.005)),
            {swing_foot: ((sw[0] + target[0]) / 2, sw[1], FOOT_Z + LIFT, False)}, zmp=zmp,
            comment="swing")
        t += swing / 2 + jitter(0.01)
        feet[swing_foot] = list(target)
        key(t, (land_x, side * (sway - 0.005)), {swing_foot: (target[0], target[1], FOOT_Z, True)},
            zmp=zmp, comment=f"{swing_foot} down")
        support, swing_foot = swing_foot, support
        first = False
    # Closing step: the trailing foot comes beside the leading one.
    sup, sw = feet[support], feet[swing_foot]
    zmp = (sup[0] + SOLE_X, sup[1])
    side = 1.0 if sup[1] > 0 else -1.0
    mid = (sup[0] + sw[0]) / 2
    t += shift
    shift_x = mid + 0.6 * (sup[0] - mid) + REST_WAIST_X
    key(t, (shift_x, side * sway), zmp=zmp, base=support, comment=f"ZMP onto {support}")
    target = (sup[0], -half * side)
    t += swing / 2
    key(t, ((shift_x + sup[0] + REST_WAIST_X) / 2, side * (sway + 0.005)),
        {swing_foot: ((sw[0] + target[0]) / 2, sw[1], FOOT_Z + LIFT, False)}, zmp=zmp, comment="swing")
    t += swing / 2
    feet[swing_foot] = list(target)
    key(t, (sup[0] + REST_WAIST_X, side * (sway - 0.005)),
        {swing_foot: (target[0], target[1], FOOT_Z, True)}, zmp=zmp, comment="feet together")
    t += 0.6
    key(t, (sup[0] + REST_WAIST_X, (feet["l_foot"][1] + feet["r_foot"][1]) / 2), comment="rest")
    key(duration)

    lines = [f"# Generated walk {index}: step {step_length:.3f} m, width {width:.3f} m, "
             f"pace {speed:.2f} x walk.yaml",
             "angleUnit: degree", "keyPoses:"]
    for i, (kt, waist, links, zmp, base, comment) in enumerate(keys):
        lines.append(f"  - time: {kt:.4f}" + (f"          # {comment}" if comment else ""))
        if waist is not None:
            lines.append(f"    waist: {{position: [{waist[0] + waist_ahead:.5f}, {waist[1]:.5f}, {WAIST_Z}]}}")
        if i == 0:
            lines.append("    joints: {l_shoulder_roll: 5, r_shoulder_roll: -5, l_elbow: -20, r_elbow: -20}")
        if links:
            lines.append("    links:")
            for name, (x, y, z, contact) in links.items():
                extra = "" if i == 0 else f", contact: {'true' if contact else 'false'}"
                lines.append(f"      {name}: {{position: [{x:.5f}, {y:.5f}, {z:.3f}]{extra}}}")
        if zmp is not None:
            lines.append(f"    zmp: [{zmp[0]:.5f}, {zmp[1]:.5f}, 0]")
        if base is not None:
            lines.append(f"    base: {base}")
    return "\n".join(lines) + "\n"


def sway_text(rng, duration, index, waist_ahead=0.0):
    """A lateral sway in double support of `duration` seconds (at least 1.6): the waist to one
    foot and the other, made after data/motions/sway.yaml."""
    width = rng.uniform(0.14, 0.20)
    half, sway = width / 2, rng.uniform(0.02, 0.035)
    period = rng.uniform(1.2, 2.0)
    lines = [f"# Generated sway {index}: width {width:.3f} m, sway {sway:.3f} m, period {period:.2f} s",
             "angleUnit: degree", "keyPoses:",
             "  - time: 0.0000",
             f"    waist: {{position: [{REST_WAIST_X + waist_ahead:.5f}, 0, {WAIST_Z}]}}",
             "    joints: {l_shoulder_roll: 5, r_shoulder_roll: -5, l_elbow: -20, r_elbow: -20}",
             "    links:",
             f"      l_foot: {{position: [0, {half:.5f}, {FOOT_Z}]}}",
             f"      r_foot: {{position: [0, {-half:.5f}, {FOOT_Z}]}}",
             "    base: r_foot",
             "  - time: 0.4000"]
    t, side = 0.4, 1.0
    while t + period / 2 + 0.4 <= duration:
        t += period / 2
        lines += [f"  - time: {t:.4f}",
                  f"    waist: {{position: [{REST_WAIST_X + waist_ahead:.5f}, {side * sway:.5f}, {WAIST_Z}]}}",
                  f"    zmp: [{SOLE_X}, {side * 0.8 * sway:.5f}, 0]"]
        side = -side
    t = max(t + 0.3, duration - 0.3)
    lines += [f"  - time: {t:.4f}", f"    waist: {{position: [{REST_WAIST_X + waist_ahead:.5f}, 0, {WAIST_Z}]}}"]
    if duration > t:
        lines.append(f"  - time: {duration:.4f}")
    return "\n".join(lines) + "\n"


# The faults of the dense dataset: (name, share among the faulty clips).
FAULTS = (("lowered", 0.2), ("drift", 0.25), ("lean", 0.2), ("hop", 0.15), ("fast", 0.2))
SHORTEST_WALK = 3.2  # [s] a rest, a closing step and a rest
# A recording's noise, per frame: what a cleaned motion-capture clip keeps.
NOISE_JOINT = 0.0005  # [rad]
NOISE_ROOT = 0.0002   # [m]


def draw_fault(rng, fault_share):
    """The fault of one dense clip ("none" for a share 1 − fault_share)."""
    if rng.random() >= fault_share:
        return "none"
    r, acc = rng.random(), 0.0
    for name, share in FAULTS:
        acc += share
        if r <= acc:
            return name
    return FAULTS[-1][0]


def dense_clip(rng, index, duration, fault):
    """The key-pose text of one dense clip with `fault`, and the fault's size."""
    pace = rng.uniform(1.6, 2.4) if fault == "fast" else None
    ahead = rng.uniform(0.05, 0.12) if fault == "lean" else 0.0
    if duration < SHORTEST_WALK:
        text = sway_text(rng, duration, index, ahead)
    else:
        text = clip_text(rng, duration, index, pace, ahead)
    size = {"fast": pace or 0.0, "lean": ahead, "lowered": rng.uniform(0.01, 0.04),
            "drift": rng.uniform(0.015, 0.04), "hop": rng.uniform(0.03, 0.08)}.get(fault, 0.0)
    return text, size


def dense_frames(robot, text, name, fps, fault, size, seed):
    """The clip's frames at fps (time, root position, root quaternion x y z w, joints) with its
    fault and a recording's noise."""
    import numpy as np
    import velmora
    motion = velmora.Motion.from_key_pose_text(robot, text, name)
    r = velmora.balance(robot, motion, iterations=0, frame_rate=fps, pre_initial=0, post_final=0)
    t = np.array(r.time)
    root = np.array(r.root_pos)
    quat = np.array(r.root_quat_xyzw)
    joints = np.array(r.joint_pos)
    noise = np.random.default_rng(seed)
    if fault == "lowered":
        root[:, 2] -= size
    elif fault == "drift":
        heading = noise.uniform(-np.pi, np.pi)
        root[:, 0] += size * np.cos(heading) * (t - t[0])
        root[:, 1] += size * np.sin(heading) * (t - t[0])
    elif fault == "hop":
        # In the last rest, both feet down: the whole robot up and down again in 0.3 s.
        begin = t[-1] - 0.45
        s = (t - begin) / 0.3
        up = np.where((s > 0) & (s < 1), 4 * size * s * (1 - s), 0.0)
        root[:, 2] += up
    joints += noise.normal(0.0, NOISE_JOINT, joints.shape)
    root += noise.normal(0.0, NOISE_ROOT, root.shape)
    return t, root, quat, joints


def write_dense(path, robot, frames):
    t, root, quat, joints = frames
    header = ["time", "root_x", "root_y", "root_z", "root_qx", "root_qy", "root_qz", "root_qw"] + list(robot.joint_names)
    rows = [",".join(header)]
    for i in range(len(t)):
        values = [t[i], *root[i], *quat[i], *joints[i]]
        rows.append(",".join(f"{v:.6g}" for v in values))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


_robot = None


def _dense_job(job):
    """One dense clip written (in a worker process: the robot loaded once per process). A draw
    whose key poses a leg cannot reach (a long step at a fast pace, a lean too far) is drawn
    again. The clip's row of faults.txt."""
    global _robot
    import velmora
    urdf, folder, index, digits, duration, fps, fault, seed = job
    if _robot is None:
        _robot = velmora.Robot.from_urdf(urdf)
    name = f"walk-{index:0{digits}d}.csv"
    for attempt in range(20):
        rng = random.Random(seed * 1000 + attempt)
        text, size = dense_clip(rng, index, duration, fault)
        try:
            frames = dense_frames(_robot, text, name, fps, fault, size, rng.getrandbits(32))
            break
        except (RuntimeError, ValueError):
            continue
    else:
        raise RuntimeError(f"{name}: no draw of its key poses could be reached")
    write_dense(os.path.join(folder, name), _robot, frames)
    return f"{name},{duration:g},{fault},{size:.4f}"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--output-dir", required=True)
    p.add_argument("--count", type=int, default=None, help="clips (default 1000 key-pose, 11000 dense)")
    p.add_argument("--duration", type=float, default=10.0, help="key-pose clip length [s]")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--dense", action="store_true", help="dense clips (CSV) with faults, through the module")
    p.add_argument("--min-duration", type=float, default=2.0, help="dense clip length, shortest [s]")
    p.add_argument("--max-duration", type=float, default=30.0, help="dense clip length, longest [s]")
    p.add_argument("--fps", type=int, default=30, help="dense clips' frame rate [frames/s]")
    p.add_argument("--faults", type=float, default=0.5, help="share of the dense clips with a fault")
    p.add_argument("-j", "--jobs", type=int, default=None, help="processes writing dense clips (default: all cores)")
    opt = p.parse_args()
    rng = random.Random(opt.seed)
    os.makedirs(opt.output_dir, exist_ok=True)
    if not opt.dense:
        count = opt.count or 1000
        digits = max(4, len(str(count - 1)))
        for i in range(count):
            path = os.path.join(opt.output_dir, f"walk-{i:0{digits}d}.yaml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(clip_text(rng, opt.duration, i))
        print(f"wrote {count} clips of {opt.duration:g} s to {opt.output_dir}")
        return
    if not 1.6 <= opt.min_duration <= opt.max_duration:
        p.error("the durations need 1.6 <= --min-duration <= --max-duration")
    import multiprocessing
    count = opt.count or 11000
    digits = max(5, len(str(count - 1)))
    here = os.path.dirname(os.path.abspath(__file__))
    urdf = os.path.join(here, "..", "..", "data", "humanoid.urdf")
    jobs = []
    for i in range(count):
        duration = round(rng.uniform(opt.min_duration, opt.max_duration), 2)
        jobs.append((urdf, opt.output_dir, i, digits, duration, opt.fps, draw_fault(rng, opt.faults),
                     rng.getrandbits(31)))
    with multiprocessing.Pool(opt.jobs or os.cpu_count()) as pool:
        table = ["clip,duration,fault,size"] + pool.map(_dense_job, jobs, chunksize=16)
    with open(os.path.join(opt.output_dir, "faults.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(table) + "\n")
    print(f"wrote {count} dense clips of {opt.min_duration:g} s to {opt.max_duration:g} s at {opt.fps} frames/s "
          f"to {opt.output_dir}")


if __name__ == "__main__":
    main()
