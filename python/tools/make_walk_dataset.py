#!/usr/bin/env python3
"""Writes a dataset of walking clips for the sample humanoid, made after data/motions/walk.yaml
(docs/motion-format.md): each clip rests, walks straight ahead, brings its feet together and
rests again until `--duration` seconds. Per clip the step length, the step width (the distance
between the feet) and the speed (how long a step takes) vary, and every key pose gets a little
noise in its time, its waist position and where the swing foot lands.

    python3 python/tools/make_walk_dataset.py --output-dir OUT [--count 1000] [--duration 10] [--seed 1]

The clips are walk-0000.yaml ... and are the same for the same seed. Angles in degrees, lengths
in metres, times in seconds, world coordinates with x forward and z up.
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


def clip_text(rng, duration, index):
    step_length = rng.uniform(0.08, 0.18)       # [m]
    width = rng.uniform(0.14, 0.20)             # distance between the feet [m]
    speed = rng.uniform(0.8, 1.25)              # 1: walk.yaml's pace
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
            lines.append(f"    waist: {{position: [{waist[0]:.5f}, {waist[1]:.5f}, {WAIST_Z}]}}")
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


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--output-dir", required=True)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--duration", type=float, default=10.0, help="clip length [s]")
    p.add_argument("--seed", type=int, default=1)
    opt = p.parse_args()
    rng = random.Random(opt.seed)
    os.makedirs(opt.output_dir, exist_ok=True)
    digits = max(4, len(str(opt.count - 1)))
    for i in range(opt.count):
        path = os.path.join(opt.output_dir, f"walk-{i:0{digits}d}.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(clip_text(rng, opt.duration, i))
    print(f"wrote {opt.count} clips of {opt.duration:g} s to {opt.output_dir}")


if __name__ == "__main__":
    main()
