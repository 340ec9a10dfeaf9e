#!/usr/bin/python3
"""Writes the NumPy files the reader is tested against (host/trajectory/tests/numpy/), with
NumPy itself: np.save, np.savez, np.savez_compressed and numpy.lib.format, and a few archives
made hostile by hand. Run with Debian's interpreter, which has NumPy:

    /usr/bin/python3 host/trajectory/tests/make_numpy_fixtures.py host/trajectory/tests/numpy

The arrays' contents are what NumPyMotion_test.cpp expects: `grid(kind)` below, and the first
50 frames of data/motions/walk-dense.csv in each motion layout (the test reads the same frames
from the CSV file and compares them bit for bit).
"""
import io
import os
import struct
import sys
import zipfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "..", "data")


def grid(dtype):
    """A 4 × 3 array whose entries every element type holds exactly: 0.25 · i − 1 (floats),
    i − 3 (signed), i (unsigned), i % 2 (bool), for i = 0 … 11 in C order."""
    i = np.arange(12).reshape(4, 3)
    kind = np.dtype(dtype).kind
    if kind == "f":
        return (0.25 * i - 1).astype(dtype)
    if kind == "i":
        return (i - 3).astype(dtype)
    if kind == "u":
        return i.astype(dtype)
    return (i % 2).astype(dtype)


def save_with_version(path, array, version):
    with open(path, "wb") as f:
        np.lib.format.write_array(f, array, version=version)


def walk_frames(frames=50):
    """The first frames of the named sample, read exactly."""
    with open(os.path.join(DATA, "motions", "walk-dense.csv")) as f:
        header = f.readline().strip().split(",")
        rows = [[float(x) for x in f.readline().strip().split(",")] for _ in range(frames)]
    a = np.array(rows)
    col = {name: k for k, name in enumerate(header)}
    joints = header[8:]
    root = a[:, [col["root_x"], col["root_y"], col["root_z"]]]
    xyzw = a[:, [col["root_qx"], col["root_qy"], col["root_qz"], col["root_qw"]]]
    return root, xyzw, a[:, 8:], joints


def patch_sizes(data, uncompressed):
    """The archive `data` with the uncompressed size of its first entry set to `uncompressed`
    in the local header and the central directory alike (so that they still agree)."""
    b = bytearray(data)
    assert b[0:4] == b"PK\x03\x04"
    struct.pack_into("<I", b, 22, uncompressed)
    central = b.index(b"PK\x01\x02")
    struct.pack_into("<I", b, central + 24, uncompressed)
    return bytes(b)


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # Element types and orders.
    for dtype in ["<f8", "<f4", "<i8", "<i4", "<i2", "|i1", "<u8", "<u4", "<u2", "|u1", "|b1"]:
        np.save(p("grid_%s.npy" % np.dtype(dtype).str.strip("<|").replace("b1", "bool")), grid(dtype))
    np.save(p("grid_fortran.npy"), np.asfortranarray(grid("<f8")))
    np.save(p("grid_transposed.npy"), grid("<f8").T)  # a transposed view: NumPy writes it in Fortran order
    save_with_version(p("grid_v2.npy"), grid("<f8"), (2, 0))
    save_with_version(p("grid_v3.npy"), grid("<f8"), (3, 0))
    np.save(p("scalar.npy"), np.float64(50.0))
    np.save(p("vector.npy"), np.arange(5, dtype="<f8"))
    np.save(p("empty.npy"), np.zeros((0, 3)))
    np.save(p("texts.npy"), np.array(["l_knee", "h\u00fcfte", "\u8170", ""]))
    np.save(p("bytes.npy"), np.array([b"ab", b"c"]))
    np.savez(p("stored.npz"), a=grid("<f8"), names=np.array(["x", "y"]), rate=np.float64(30))
    np.savez_compressed(p("deflated.npz"), a=grid("<f8"), names=np.array(["x", "y"]), rate=np.float64(30))

    # Refused: Python objects, big-endian, records, complex numbers, half floats.
    np.save(p("objects.npy"), np.array([{"qpos": 1}, None], dtype=object), allow_pickle=True)
    np.save(p("big_endian.npy"), grid(">f8"))
    np.save(p("structured.npy"), np.zeros(3, dtype=[("root", "<f8", (3,)), ("fps", "<i4")]))
    np.save(p("complex.npy"), np.zeros(3, dtype="<c16"))
    np.save(p("half.npy"), np.zeros(3, dtype="<f2"))

    # Hostile archives. An entry that inflates far beyond what the archive declares for it.
    zeros = io.BytesIO()
    np.save(zeros, np.zeros((100000, 8)))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("qpos.npy", zeros.getvalue())
    with open(p("bomb_lying.npz"), "wb") as f:
        f.write(patch_sizes(buf.getvalue(), 1024))
    # An entry that declares 4 GB (honestly compressed or not, never inflated).
    with open(p("bomb_declared.npz"), "wb") as f:
        f.write(patch_sizes(buf.getvalue(), 0xFFFFFFF0))
    # An entry whose data is cut short of what its header declares.
    with open(p("short_entry.npz"), "wb") as f:
        f.write(patch_sizes(buf.getvalue(), len(zeros.getvalue()) + 4096))
    # An archive cut in the middle, and one without any array.
    with open(p("stored.npz"), "rb") as f:
        whole = f.read()
    with open(p("cut.npz"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with zipfile.ZipFile(p("no_array.npz"), "w") as z:
        z.writestr("readme.txt", "no arrays here")
    with zipfile.ZipFile(p("bzip2.npz"), "w", zipfile.ZIP_BZIP2) as z:
        z.writestr("qpos.npy", zeros.getvalue()[:1024])

    # The first frames of the walking sample in the motion layouts.
    root, xyzw, joints, names = walk_frames()
    wxyz = xyzw[:, [3, 0, 1, 2]]
    qpos = np.hstack([root, wxyz, joints])
    order = np.random.RandomState(7).permutation(len(names))
    np.savez(p("walk_qpos.npz"), qpos=np.hstack([root, wxyz, joints[:, order]]),
             joint_names=np.array(names)[order], frequency=np.float64(50.0),
             qvel=np.zeros((len(root), len(names) + 6)))
    np.savez_compressed(p("walk_split.npz"), root_trans=root, root_ori=xyzw, dof_pos=joints, fps=np.int64(50))
    np.save(p("walk_plain.npy"), qpos)

    # Two frames standing, with joint names of every kind of fault.
    def standing(columns):
        q = np.zeros((2, 7 + columns))
        q[:, 2] = 0.78
        q[:, 3] = 1.0
        return q
    n = list(names)
    variants = {
        "missing": [x for x in n if x != "l_knee"],
        "unknown": n + ["r_thumb"],
        "misspelt": [x if x != "l_knee" else "l_kne" for x in n],
        "twice": [x if x != "r_knee" else "l_knee" for x in n],
        "floating_first": ["floating_base_joint"] + n,
        "too_few": n[:-1],
    }
    for name, joint_names in variants.items():
        columns = len(n) if name in ("floating_first", "too_few") else len(joint_names)
        np.savez(p("names_%s.npz" % name), qpos=standing(columns), joint_names=np.array(joint_names), frequency=50.0)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "numpy"))
