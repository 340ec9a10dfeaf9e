#!/usr/bin/env python3
"""Writes the hand-made seeds of the balancer's fuzz corpus into fuzz/corpus/.

Each seed encodes one scenario in the byte layout that FuzzHarness.h decodes (read front to
back; a byte past the end reads as zero, which selects the typical value). The corpus also
holds inputs that the fuzzer found and a merge kept (named by their hash); this script
leaves those alone.
"""
import os
import struct

# Selector bytes of pickDouble: < 96 typical, 96 … 207 in range (u16 follows), 208 + k special.
SPECIAL = {
    "zero": 0, "-zero": 1, "-hi": 2, "-lo": 3, "10hi": 4, "1e-9": 5, "1e-300": 6,
    "-1e-300": 7, "denorm": 8, "1e9": 9, "1e300": 10, "-1e300": 11, "max": 12, "-max": 13,
    "inf": 14, "-inf": 15, "nan": 16, "intmax": 17, "2^31": 18, "-2^31-1": 19, "half": 20,
    "2.5": 21,
}


def typical():
    return b"\x00"


def ranged(v, lo, hi):
    u = round((v - lo) / (hi - lo) * 65535)
    return bytes([100]) + struct.pack("<H", max(0, min(65535, u)))


def special(name):
    return bytes([208 + SPECIAL[name]])


def raw(v):
    return bytes([255]) + struct.pack("<d", v)


def pick_int(v=None, lo=0, hi=99, special_sel=None):
    if special_sel is not None:
        return bytes([224 + special_sel])  # 0: -1, 1: INT_MIN, 2: INT_MAX, 3: hi+1, 4: 1000, 5: 100000, 6: lo-1
    if v is None:
        return b"\x00"
    return bytes([100]) + struct.pack("<H", v - lo)


def s8(x):
    """A byte that unit() reads as x in -1 … 1."""
    return bytes([max(0, min(255, round(x * 128 + 128)))])


def pos(offset=None, far_exp=None, noise=0.1):
    if offset is None:
        return b"\x00"
    if far_exp is not None:
        return bytes([224 + far_exp]) + b"".join(s8(c) for c in offset)
    return bytes([200]) + b"".join(s8(c / noise) for c in offset)


RIGHT, LEFT = b"\x00", bytes([130])


def base(kind):
    # pickBaseLink: < 128 right foot, < 176 left foot, else sel % 10 (0 none, 1 waist, 2 arm,
    # 3 numLinks, 4 INT_MAX, 5 INT_MIN, 6 -2, 7 link 1, 8 left foot, 9 any s32).
    return {"right": RIGHT, "left": LEFT, "none": bytes([180]), "waist": bytes([181]),
            "arm": bytes([182]), "numLinks": bytes([183]), "intmax": bytes([184]),
            "intmin": bytes([185]), "-2": bytes([186]), "link1": bytes([187])}[kind]


def key(base_kind="right", alt=None, waist=None, rfoot=None, lfoot=None, other=None,
        rpy=None, zmp=None, q=None, no_ik=False, zmp_absent=False, seek_fails=False,
        free=None, entries=None, reach=False, zmp_reach=False, far_exp=None):
    b = base(base_kind)
    if alt is None:
        b += b"\x00"
    else:
        b += bytes([200]) + base(alt[0]) + alt[1]
    b += pos(waist, far_exp) + pos(rfoot) + pos(lfoot) + pos(other, noise=0.5)
    if rpy is None:
        b += b"\x00"
    else:
        b += bytes([170]) + b"".join(s8(c / 0.5) for c in rpy)
    b += pos(zmp, far_exp)
    if q is None:
        b += b"\x00"
    else:
        b += bytes([130]) + b"".join(s8(v) for v in q)
    flags = (1 if no_ik else 0) | (0x0E if zmp_absent else 0) | (0x70 if seek_fails else 0)
    extra = free is not None or entries is not None or reach or zmp_reach
    if extra:
        flags |= 0x80
    b += bytes([flags])
    if extra:
        b += bytes([free or 0])
        b += b"\x00" if entries is None else bytes([128 + entries])
        b += bytes([(128 if reach or zmp_reach else 0) | (2 if reach else 0) | (1 if zmp_reach else 0)])
    return b


def provider(begin=None, end=None, keys=(b"",)):
    b = (begin if begin is not None else typical()) + (end if end is not None else typical())
    b += bytes([len(keys) - 1])
    for k in keys:
        b += k if k else key()
    return b


def run(frame_rate=None, time_range=None, margins=(None, None, None), iterations=None,
        bc=0, smoother=None, smoother_time=None, adjust=False, transition=None, mode=1,
        gravity=None, ratio=None, put_all=True, body_joints=8, pose=b"", motion=b""):
    b = pose.ljust(body_joints + 6, b"\x80")  # joint values, root position, root rpy
    b += frame_rate if frame_rate is not None else typical()
    if time_range is None:
        b += b"\x00"
    else:
        b += bytes([170]) + time_range[0] + time_range[1]
    for m in margins:
        b += m if m is not None else typical()
    b += iterations if iterations is not None else typical()
    b += {0: b"\x00", 1: bytes([170])}.get(bc, bytes([230]) + struct.pack("<i", bc) if isinstance(bc, int) else b"\x00")
    b += smoother if smoother is not None else typical()
    b += smoother_time if smoother_time is not None else typical()
    b += bytes([200 if adjust else 0])
    b += transition if transition is not None else typical()
    b += {1: b"\x00", 0: bytes([150])}.get(mode, bytes([230]) + struct.pack("<i", mode) if isinstance(mode, int) else b"\x00")
    b += gravity if gravity is not None else typical()
    b += ratio if ratio is not None else typical()
    b += b"\x00" if put_all else bytes([200])
    b += motion.ljust(3, b"\x00")
    return b


def case(prov, runs, second_small=False, set_body_again=False):
    flags = (len(runs) - 1) | (2 if second_small else 0) | (4 if set_body_again else 0)
    return prov + bytes([flags]) + b"".join(runs)


def sway_keys(n, step=0.04, **kw):
    """A walk: the waist sways from foot to foot, the support foot changes every key."""
    keys = []
    for i in range(n):
        side = 1 if i % 2 else -1
        keys.append(key("left" if i % 2 else "right", waist=(0.02 * i, 0.05 * side, 0.0),
                        rfoot=(step * (i // 2) * 2, 0.0, 0.0),
                        lfoot=(step * ((i + 1) // 2) * 2, 0.0, 0.0),
                        zmp=(0.02 * i, 0.08 * side, 0.0), q=[0.3 * side, -0.2 * side] * 4, **kw))
    return keys


SEEDS = {
    "typical": b"\x00",
    "walk_adjust_quintic": case(
        provider(end=ranged(2.0, -1, 4), keys=sway_keys(8)),
        [run(frame_rate=ranged(100, 1, 500), iterations=pick_int(3), adjust=True)]),
    "walk_plain_cubic": case(
        provider(end=ranged(2.0, -1, 4), keys=sway_keys(6)),
        [run(frame_rate=ranged(80, 1, 500), iterations=pick_int(5), mode=0,
             smoother=pick_int(1, 0, 3), smoother_time=ranged(0.3, 0, 9.9))]),
    "zero_velocity_margins_range": case(
        provider(begin=ranged(0.2, -2, 2), end=ranged(2.5, -1, 4), keys=sway_keys(5)),
        [run(frame_rate=ranged(60, 1, 500), time_range=(ranged(0.5, -1, 3), ranged(2.0, -1, 5)),
             margins=(ranged(0.2, 0, 1), ranged(0.1, 0, 1), ranged(0.3, 0, 1)), bc=1)]),
    "missing_zmp_middle": case(
        provider(end=ranged(1.5, -1, 4),
                 keys=[key(), key(zmp=(0.05, 0, 0), zmp_absent=True), key(base_kind="left")]),
        [run(iterations=pick_int(2))]),
    "missing_zmp_in_margin": case(
        provider(end=ranged(1.5, -1, 4), keys=[key(zmp_absent=True), key(), key(), key()]),
        [run(margins=(ranged(0.4, 0, 1), None, None))]),
    "free_joints_few_entries": case(
        provider(end=ranged(1.0, -1, 4),
                 keys=[key(free=0b00100101), key(entries=3), key(entries=0), key(entries=10)]),
        [run(adjust=True, transition=ranged(0.4, 0.1, 9.9))]),
    "seek_fails_at_end": case(
        provider(end=ranged(1.0, -1, 4), keys=[key(), key(), key(seek_fails=True)]),
        [run()]),
    "seek_fails_far_translation": case(
        provider(end=ranged(1.0, -1, 4), keys=[key(reach=True, zmp=(0.5, 0.5, 0)), key(reach=True)]),
        [run(iterations=pick_int(4), adjust=True)]),
    "zmp_absent_far_translation": case(
        provider(end=ranged(1.0, -1, 4), keys=[key(zmp_reach=True, zmp=(0.5, 0.5, 0)), key(zmp_reach=True)]),
        [run(iterations=pick_int(2))]),
    "far_away_poses": case(
        provider(end=ranged(1.0, -1, 4),
                 keys=[key(waist=(1, 0, 0), zmp=(0, 1, 0), far_exp=12),
                       key(waist=(0, 1, 0), zmp=(1, 0, 0), far_exp=30)]),
        [run(adjust=True)]),
    "base_link_none_and_out_of_range": case(
        provider(end=ranged(1.0, -1, 4),
                 keys=[key("none"), key("numLinks"), key("intmax"), key("intmin"), key("-2"),
                       key("arm"), key("waist"), key("right")]),
        [run(adjust=True)]),
    "base_link_every_frame": case(
        provider(end=ranged(0.6, -1, 4),
                 keys=[key("right", alt=("left", ranged(0.02, 0.001, 1.0))),
                       key("left", alt=("right", ranged(0.04, 0.001, 1.0)))]),
        [run(frame_rate=ranged(50, 1, 500), iterations=pick_int(3))]),
    "gravity_near_zero": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(3)),
        [run(gravity=special("1e-9"), adjust=True), run(gravity=special("zero"))]),
    "gravity_negative_huge": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(3)),
        [run(gravity=special("-hi")), run(gravity=special("1e300"))]),
    "huge_iterations_three_frames": case(
        provider(end=ranged(0.04, -1, 4), keys=sway_keys(2)),
        [run(iterations=pick_int(special_sel=5))]),
    "negative_iterations_plain": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(3)),
        [run(iterations=pick_int(special_sel=0), mode=0)]),
    "long_transition_short_motion": case(
        provider(end=ranged(0.1, -1, 4), keys=sway_keys(3)),
        [run(adjust=True, transition=ranged(9.9, 0.1, 9.9), smoother_time=ranged(9.9, 0, 9.9))]),
    "long_smoother_plain_adjust": case(
        provider(end=ranged(3.0, -1, 4), keys=sway_keys(4)),
        [run(adjust=True, mode=0, smoother_time=ranged(0.2, 0, 9.9), transition=ranged(9.9, 0.1, 9.9))]),
    "negative_margin": case(provider(keys=sway_keys(2)),
                            [run(margins=(special("-hi"), None, None))]),
    "nan_frame_rate": case(provider(keys=sway_keys(2)), [run(frame_rate=special("nan"))]),
    "zero_and_negative_time_ratio": case(
        provider(keys=sway_keys(2)), [run(ratio=special("zero")), run(ratio=special("-hi"))]),
    "extreme_time_ratios": case(
        provider(keys=sway_keys(2)), [run(ratio=ranged(9.99, 0.01, 9.99)), run(ratio=ranged(0.01, 0.01, 9.99))]),
    "frames_beyond_int": case(
        provider(end=special("1e9"), keys=sway_keys(2)), [run(frame_rate=ranged(500, 1, 500))]),
    "infinite_span": case(
        provider(begin=special("-inf"), end=special("inf"), keys=sway_keys(2)), [run()]),
    "begin_after_end": case(
        provider(begin=ranged(2.0, -2, 2), end=ranged(0.5, -1, 4), keys=sway_keys(2)),
        [run(margins=(None, ranged(1.0, 0, 1), ranged(1.0, 0, 1)))]),
    "second_run_small_body": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(4)),
        [run(adjust=True), run(body_joints=1, adjust=True, mode=0)], second_small=True),
    "second_run_same_balancer": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(4)),
        [run(adjust=True, iterations=pick_int(0)), run(mode=0, adjust=True, put_all=False,
                                                       motion=bytes([5, 4, 3]))]),
    "boundary_types_out_of_range": case(
        provider(end=ranged(1.0, -1, 4), keys=sway_keys(3)),
        [run(bc=7, smoother=pick_int(special_sel=1), mode=5)]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
