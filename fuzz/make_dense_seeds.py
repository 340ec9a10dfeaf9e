#!/usr/bin/python3
"""Writes the seeds and regression inputs of the dense readers' fuzz targets, with Debian's
interpreter (NumPy writes the NumPy seeds):

    /usr/bin/python3 fuzz/make_dense_seeds.py

dense/corpus/ and numpy/corpus/: small motions for the sample humanoid in every layout, read
or refused, that reach the readers' main paths. dense/regressions/ and numpy/regressions/:
the inputs of faults found by hand and by fuzzing (a byte-order mark, a NUL byte, negative
times, values of 1e308, a ZMP at 10^6 m, times so far apart or so close that the provider's
interpolation overflowed and a seek answered NaN joints with success; zip bombs, pickles,
big-endian and cut archives, a header key with a line break that was printed as it was). Inputs that the fuzzer found and a merge kept (named by their
hash) are left alone.
"""
import io
import os
import struct
import zipfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "motions")


def rows(name, count):
    with open(os.path.join(DATA, name)) as f:
        return [f.readline().rstrip("\n") for _ in range(count)]


def fields(line):
    return line.split(",")


def with_field(lines, row, column, value):
    out = list(lines)
    f = fields(out[row])
    f[column] = value
    out[row] = ",".join(f)
    return out


def text(lines):
    return "\n".join(lines) + "\n"


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(HERE, folder, name), mode) as f:
        f.write(data)


def npz(**arrays):
    b = io.BytesIO()
    np.savez(b, **arrays)
    return b.getvalue()


def npz_deflated(**arrays):
    b = io.BytesIO()
    np.savez_compressed(b, **arrays)
    return b.getvalue()


def npy(array):
    b = io.BytesIO()
    np.save(b, array, allow_pickle=True)
    return b.getvalue()


def main():
    a = rows("walk-retargeted.csv", 6)
    b = rows("walk-dense.csv", 6)
    header = fields(b[0])
    col = {name: k for k, name in enumerate(header)}

    # CSV seeds: both formats, blanks, extra, contact and desired-ZMP columns.
    write("dense/corpus", "headerless.csv", text(a))
    write("dense/corpus", "blank_separated.txt", text([" ".join(fields(r)) for r in a]))
    write("dense/corpus", "named.csv", text(b))
    write("dense/corpus", "named_extras.csv",
          text([b[0] + ",contact_l_foot,contact_r_foot,zmp_desired_x,zmp_desired_y,marker"] +
               [r + ",1,1,0.01,0,%d.5" % i for i, r in enumerate(b[1:])]))
    write("dense/corpus", "quoted_header.csv", text(['"time",' + b[0][5:]] + b[1:]))

    # CSV regressions.
    write("dense/regressions", "byte_order_mark.csv", "\ufeff" + text(b))
    write("dense/regressions", "nul_byte.csv", text(with_field(b, 2, col["l_knee"], "0.1\0")))
    write("dense/regressions", "negative_times.csv",
          text([b[0]] + [",".join([str(-91.7 + i)] + fields(r)[1:]) for i, r in enumerate(b[1:])]))
    write("dense/regressions", "root_x_1e308.csv", text(with_field(b, 3, col["root_x"], "1e308")))
    write("dense/regressions", "root_x_1e308_headerless.csv", text(with_field(a, 2, 0, "1e308")))
    write("dense/regressions", "joint_1e308.csv", text(with_field(b, 3, col["l_knee"], "1e308")))
    write("dense/regressions", "joint_1e308_headerless.csv", text(with_field(a, 2, 10, "1e308")))
    write("dense/regressions", "zmp_1e6.csv",
          text([b[0] + ",zmp_desired_x,zmp_desired_y"] + [r + (",1e6,0" if i == 2 else ",0,0") for i, r in enumerate(b[1:])]))
    write("dense/regressions", "times_1e300_apart.csv",
          text([b[0]] + [",".join(["%de300" % (i + 1)] + fields(r)[1:]) for i, r in enumerate(b[1:])]))
    write("dense/regressions", "times_1e-300_apart.csv",
          text([b[0]] + [",".join(["%de-300" % i] + fields(r)[1:]) for i, r in enumerate(b[1:])]))
    write("dense/regressions", "quaternion_1e200.csv",
          text(with_field(with_field(b, 2, col["root_qw"], "1e200"), 2, col["root_qx"], "1e200")))
    write("dense/regressions", "joint_1e300_headerless.csv",
          text([",".join(fields(r)[:7] + ["1e300" if k == 0 else x for k, x in enumerate(fields(r)[7:])]) for r in a]))

    # NumPy seeds: three frames in each layout.
    walk = np.array([[float(x) for x in fields(r)] for r in b[1:4]])
    names = np.array(header[8:])
    root, xyzw, joints = walk[:, 1:4], walk[:, 4:8], walk[:, 8:]
    wxyz = xyzw[:, [3, 0, 1, 2]]
    write("numpy/corpus", "qpos.npz", npz(qpos=np.hstack([root, wxyz, joints]), joint_names=names, frequency=50.0))
    write("numpy/corpus", "split.npz", npz_deflated(root_trans=root, root_ori=xyzw, dof_pos=joints, fps=np.int32(50)))
    write("numpy/corpus", "plain.npy", npy(np.hstack([root, wxyz, joints])))
    write("numpy/corpus", "plain_fortran.npy", npy(np.asfortranarray(np.hstack([root, wxyz, joints]).astype("<f4"))))
    write("numpy/corpus", "texts.npy", npy(names))

    # NumPy regressions: hostile archives and arrays.
    zeros = io.BytesIO()
    np.save(zeros, np.zeros((20000, 8)))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("qpos.npy", zeros.getvalue())
    bomb = bytearray(buf.getvalue())
    central = bomb.index(b"PK\x01\x02")
    for declared, name in [(1024, "bomb_lying.npz"), (0xFFFFFFF0, "bomb_declared.npz")]:
        struct.pack_into("<I", bomb, 22, declared)
        struct.pack_into("<I", bomb, central + 24, declared)
        write("numpy/regressions", name, bytes(bomb))
    write("numpy/regressions", "objects.npz", npz(qpos=np.array([{"qpos": 1}], dtype=object)))
    write("numpy/regressions", "big_endian.npy", npy(np.hstack([root, wxyz, joints]).astype(">f8")))
    write("numpy/regressions", "structured.npy", npy(np.zeros(3, dtype=[("root", "<f8", (3,)), ("fps", "<i4")])))
    whole = npz(qpos=np.hstack([root, wxyz, joints]), frequency=50.0)
    write("numpy/regressions", "cut.npz", whole[: len(whole) // 2])
    lying = npy(np.hstack([root, wxyz, joints]))
    write("numpy/regressions", "shape_lies.npy", lying.replace(b"(3, 28)", b"(9, 28)"))
    write("numpy/regressions", "root_x_1e308.npz", npz(qpos=np.hstack([root * 1e306, wxyz, joints]), frequency=50.0))
    # Found by numpy_fuzz: a header key with a line break, once printed as it was.
    write("numpy/regressions", "header_key_with_a_line_break.npy", npy(names).replace(b"fortran_order", b"fortran\norder"))
    write("numpy/regressions", "frequency_nan.npz", npz(qpos=np.hstack([root, wxyz, joints]), frequency=np.nan))


if __name__ == "__main__":
    main()
