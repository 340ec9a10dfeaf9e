"""The command on NumPy motions, as the pipelines write them with NumPy itself: every layout
balances to the very bytes of the same motion given as CSV, and the balanced motion written
as .npz holds, for NumPy, the numbers of the CSV output bit for bit.

Run by ctest with Debian's interpreter (NumPy from python3-numpy); the environment gives
VELMORA_BALANCE (the command) and VELMORA_DATA_DIR.
"""
import csv
import os
import subprocess
import tempfile
import unittest

import numpy as np

COMMAND = os.environ["VELMORA_BALANCE"]
DATA = os.environ["VELMORA_DATA_DIR"]
ROBOT = os.path.join(DATA, "humanoid.urdf")
SAMPLE = os.path.join(DATA, "motions", "walk-dense.csv")


def read_csv(path):
    """Columns by name, each number as Python reads it (correctly rounded: exact for the
    shortest form the command writes)."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    return {name: np.array([float(r[k]) for r in body]) for k, name in enumerate(header)}


def balance(motion, output, *options):
    return subprocess.run([COMMAND, "--robot", ROBOT, "--motion", motion, "--output", output, *options],
                          capture_output=True, text=True)


class NumPyMotions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.tmp = cls.dir.name
        c = read_csv(SAMPLE)
        names = list(c)[8:]
        root = np.column_stack([c["root_x"], c["root_y"], c["root_z"]])
        xyzw = np.column_stack([c["root_qx"], c["root_qy"], c["root_qz"], c["root_qw"]])
        joints = np.column_stack([c[n] for n in names])
        wxyz = xyzw[:, [3, 0, 1, 2]]
        order = np.random.RandomState(11).permutation(len(names))
        cls.files = {
            "qpos": os.path.join(cls.tmp, "walk-qpos.npz"),
            "split": os.path.join(cls.tmp, "walk-split.npz"),
            "plain": os.path.join(cls.tmp, "walk-plain.npy"),
        }
        np.savez(cls.files["qpos"], qpos=np.hstack([root, wxyz, joints[:, order]]),
                 joint_names=np.array(names)[order], frequency=50.0, qvel=np.zeros((len(root), 27)))
        np.savez_compressed(cls.files["split"], root_trans=root, root_ori=xyzw, dof_pos=joints, fps=50)
        np.save(cls.files["plain"], np.hstack([root, wxyz, joints]))
        cls.reference = os.path.join(cls.tmp, "csv-balanced.csv")
        done = balance(SAMPLE, cls.reference)
        assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_every_layout_balances_to_the_csv_result(self):
        with open(self.reference, "rb") as f:
            reference = f.read()
        for layout, path in self.files.items():
            with self.subTest(layout=layout):
                out = os.path.join(self.tmp, layout + "-balanced.csv")
                done = balance(path, out, *(["--fps", "50"] if layout == "plain" else []))
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), reference)

    def test_npz_output_holds_the_csv_numbers(self):
        c = read_csv(self.reference)
        out = os.path.join(self.tmp, "balanced.npz")
        done = balance(SAMPLE, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with np.load(out) as z:
            self.assertEqual(sorted(z.files), ["frequency", "joint_names", "qpos"])
            qpos, names, rate = z["qpos"], list(z["joint_names"]), float(z["frequency"])
        self.assertEqual(rate, 50.0)  # the dense motion's own rate, at which the command writes it
        self.assertEqual(qpos.dtype, np.float64)
        self.assertEqual(qpos.shape, (len(c["time"]), 7 + len(names)))
        columns = ["root_x", "root_y", "root_z", "root_qw", "root_qx", "root_qy", "root_qz"] + names
        expected = np.column_stack([c[n] for n in columns])
        self.assertTrue(np.array_equal(qpos, expected))

    def test_npz_output_keeps_the_input_layout(self):
        out = os.path.join(self.tmp, "split-balanced.npz")
        done = balance(self.files["split"], out)
        self.assertEqual(done.returncode, 0, done.stderr)
        c = read_csv(self.reference)
        with np.load(out) as z:
            self.assertEqual(sorted(z.files), ["dof_pos", "fps", "joint_names", "root_ori", "root_trans"])
            self.assertTrue(np.array_equal(z["root_ori"], np.column_stack(
                [c["root_qx"], c["root_qy"], c["root_qz"], c["root_qw"]])))
            self.assertTrue(np.array_equal(z["dof_pos"], np.column_stack([c[n] for n in z["joint_names"]])))
            self.assertEqual(z["fps"].shape, ())

    def test_pickled_objects_are_refused_and_nothing_written(self):
        path = os.path.join(self.tmp, "objects.npz")
        np.savez(path, qpos=np.array([{"root": 1}], dtype=object))
        out = os.path.join(self.tmp, "objects-balanced.csv")
        done = balance(path, out)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertIn("holds Python objects (pickled data, which is never unpickled)", done.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
