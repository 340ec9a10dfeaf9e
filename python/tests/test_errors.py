"""Bad arguments and files raise with the command's one-line messages."""
import os
import re
import subprocess
import sys
import unittest

import numpy as np

import velmora
from support import COMMAND, MOTIONS, ROBOT, WALK, ScratchTestCase, need_command, run_command

# (command flags, balance() keywords, the command's message): values out of range, finer
# than the panel's decimals, unknown choices, a bad time range.
BAD_SETTINGS = [
    (["--gravity", "200"], {"gravity": 200}, "--gravity 200 is out of range: 0.01 to 99.99 m/s^2"),
    (["--iterations", "100"], {"iterations": 100}, "--iterations 100 is out of range: 0 to 99"),
    (["--smoother-time", "0.55"], {"smoother_time": 0.55},
     "--smoother-time 0.55 has more than 1 decimal, which the panel cannot hold"),
    (["--boundary-condition", "foo"], {"boundary": "foo"},
     "--boundary-condition: \"foo\" is not one of position, zero-velocity"),
    (["--boundary-smoother", "linear"], {"boundary_smoother": "linear"},
     "--boundary-smoother: \"linear\" is not one of off, cubic, quintic"),
    (["--time-range", "3:1"], {"time_range": (3, 1)},
     "--time-range 3:1 is out of range: it needs 0 <= BEGIN < END"),
    (["--frame-rate", "0"], {"frame_rate": 0}, "--frame-rate 0 is out of range: 1 to 10000 frames/s"),
    (["--pre-initial", "-1"], {"pre_initial": -1}, "--pre-initial -1 is out of range: 0 to 100 s"),
]


class BadArguments(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.robot = velmora.Robot.from_urdf(ROBOT)
        cls.motion = velmora.Motion.load(cls.robot, WALK)

    def test_settings_out_of_range_raise_the_commands_message(self):
        for flags, keywords, message in BAD_SETTINGS:
            with self.subTest(keywords=keywords):
                with self.assertRaises(ValueError) as caught:
                    velmora.balance(self.robot, self.motion, **keywords)
                self.assertEqual(str(caught.exception), message)
                if COMMAND and os.path.exists(COMMAND):
                    status, _, err = run_command("--robot", ROBOT, "--motion", WALK, "--output",
                                                 self.path("x.csv"), *flags)
                    self.assertEqual((status, err.strip()), (2, "velmora-balance: " + message))

    def test_unknown_keyword_is_a_type_error(self):
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'gravitation'"):
            velmora.balance(self.robot, self.motion, gravitation=9.8)

    def test_defaults_come_from_the_settings_table(self):
        import inspect
        sig = inspect.signature(velmora.balance)
        table = {s["key"].replace("-", "_"): s for s in velmora.settings()}
        for name, rule in table.items():
            self.assertEqual(sig.parameters[name].default, rule["default"], name)
        self.assertEqual(sig.parameters["iterations"].default, 2)
        self.assertEqual(sig.parameters["boundary_smoother"].default, "quintic")
        self.assertIn("0.01 to 99.99 m/s^2", velmora.balance.__doc__)

    def test_files(self):
        missing = self.path("none.urdf")
        with self.assertRaises(FileNotFoundError) as caught:
            velmora.Robot.from_urdf(missing)
        self.assertEqual(str(caught.exception), f"{missing}: no such file")
        with self.assertRaises(OSError) as caught:
            velmora.Robot.from_urdf(self.tmp)
        self.assertEqual(str(caught.exception), f"{self.tmp}: is a folder, not a file")
        bad = self.write("bad.yaml", "keyPoses:\n  - time: 0\n    waist: {position: [0, 0]}\n")
        with self.assertRaises(RuntimeError) as caught:
            velmora.Motion.load(self.robot, bad)
        self.assertEqual(str(caught.exception), f"{bad}:3: waist position must be a list of 3 numbers")
        if COMMAND and os.path.exists(COMMAND):
            status, _, err = run_command("--robot", ROBOT, "--motion", bad, "--output", self.path("x.csv"))
            self.assertEqual(err.strip(), "velmora-balance: " + str(caught.exception))
        # A dense motion without its root columns, refused as the command refuses it.
        dense = self.write("x.csv", "time\n0\n")
        with self.assertRaisesRegex(RuntimeError, r"^" + self.tmp + r"/x.csv:1:1: no column \"root_x\"") as caught:
            velmora.Motion.load(self.robot, dense)
        if COMMAND and os.path.exists(COMMAND):
            status, _, err = run_command("--robot", ROBOT, "--motion", dense, "--output", self.path("y.csv"))
            self.assertEqual(err.strip(), "velmora-balance: " + str(caught.exception))
        # A failed write leaves nothing behind.
        result = velmora.balance(self.robot, self.motion, frame_rate=10)
        with self.assertRaisesRegex(OSError, "no/such/folder/out.csv: cannot write the file"):
            result.to_csv(self.path("no", "such", "folder", "out.csv"))
        with self.assertRaisesRegex(OSError, ": cannot write the file: it is a folder"):
            result.to_csv(self.tmp)
        self.assertEqual(os.listdir(self.tmp), ["bad.yaml", "x.csv"])

    def test_bad_arrays(self):
        n, nj = 10, self.robot.num_joints
        knee = self.robot.joint_names.index("l_knee")
        good = dict(fps=30, root_pos=np.zeros((n, 3)), root_quat_xyzw=np.tile([0, 0, 0, 1.0], (n, 1)),
                    joint_pos=np.zeros((n, nj)))
        feet = {"l_foot": np.ones(n, bool), "r_foot": np.ones(n, bool)}

        def with_value(name, row, column, value):
            array = np.array(good[name], dtype=float)
            array[row, column] = value
            return {name: array}

        def flags(values):
            return {"contacts": {"l_foot": np.array(values), "r_foot": np.ones(n, bool)}}

        cases = [({"joint_pos": np.zeros((n, nj - 1))},
                  f"joint_pos must have the shape ({n}, {nj}): one column per joint of the robot"),
                 ({"root_quat_xyzw": np.zeros((n, 4))},
                  'arrays: array "root_quat_xyzw", frame 0, column 0: the root quaternion is zero'),
                 ({"fps": 0}, "fps must be a positive number"),
                 ({"root_pos": np.zeros((n, 2))}, "root_pos must be a 2-d array with 3 columns"),
                 ({"contacts": {"l_fot": np.ones(n, bool)}}, "contacts: unknown link \"l_fot\""),
                 # Values the dense rule refuses, named by array, frame (sample) and column.
                 (with_value("root_pos", 3, 2, np.nan),
                  'arrays: array "root_pos", frame 3, column 2: root z is not finite (nan)'),
                 (with_value("joint_pos", 4, knee, -np.inf),
                  f'arrays: array "joint_pos", frame 4, column {knee}: joint "l_knee" is not finite (-inf)'),
                 (with_value("joint_pos", 5, knee, 1e308),
                  f'arrays: array "joint_pos", frame 5, column {knee}: joint "l_knee" 1e+308 is beyond 10000 '
                  "(rad or m), outside any joint's range"),
                 ({"zmp_desired": np.c_[np.zeros(n), np.r_[np.zeros(n - 1), 1e6]]},
                  'arrays: array "zmp_desired", frame 9, column 1: desired ZMP y 1e+06 m is beyond 10000 m, '
                  "outside any robot's range"),
                 # A short root_pos is root_pos's fault, not the contacts' that agree with the others.
                 ({"root_pos": np.zeros((n - 1, 3)), "contacts": feet},
                  f"root_pos has {n - 1} samples (rows) where the other arrays have {n}"),
                 # Numbers only: never cast from text, truth values, complex numbers or objects.
                 ({"joint_pos": np.full((n, nj), "0")},
                  "joint_pos must hold numbers (floats or integers), not text (dtype <U1)"),
                 ({"root_pos": np.zeros((n, 3), bool)},
                  "root_pos must hold numbers (floats or integers), not booleans (dtype bool)"),
                 ({"joint_pos": np.zeros((n, nj), complex)},
                  "joint_pos must hold numbers (floats or integers), not complex numbers (dtype complex128)"),
                 ({"root_quat_xyzw": np.tile([0, 0, 0, 1.0], (n, 1)).astype(object)},
                  "root_quat_xyzw must hold numbers (floats or integers), not Python objects (dtype object)"),
                 # A contact flag is 0 or 1.
                 (flags([1, 1, 1, 0.5] + [1] * (n - 4)),
                  'contacts["l_foot"] sample 3 is 0.5: a contact flag is 0 or 1 (False or True)'),
                 (flags(["1"] * n),
                  'contacts["l_foot"] must hold numbers (floats or integers), not text (dtype <U1)'),
                 (flags(np.ones((n, 2))), 'contacts["l_foot"] must be a 1-d array: one flag per sample')]
        for change, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(ValueError) as caught:
                    velmora.Motion.from_arrays(self.robot, **{**good, **change})
                self.assertEqual(str(caught.exception), message)
        # Flags as the numbers 0 and 1 are flags; integers are numbers.
        motion = velmora.Motion.from_arrays(self.robot, **{**good, "joint_pos": np.zeros((n, nj), int)},
                                            contacts={"l_foot": np.ones(n), "r_foot": np.ones(n, int)})
        self.assertEqual(motion.kind, "arrays")
        # Contacts given and none ever on the floor: no support to take a desired ZMP from.
        with self.assertRaises(ValueError) as caught:
            velmora.Motion.from_arrays(self.robot, **good, contacts={"l_foot": np.zeros(n, bool)})
        self.assertEqual(str(caught.exception),
                         "contacts: every flag is false (a motion needs a foot on the floor)")
        # What the dense path refuses of arrays is a bad argument too, with the file's message.
        with self.assertRaisesRegex(ValueError, r"^arrays: no contact anywhere: no foot comes within"):
            velmora.Motion.from_arrays(self.robot, **{**good, "fps": 1000})
        # A run the motion cannot make: the command's message for such a motion.
        feet = {"l_foot": np.ones(n, bool), "r_foot": np.ones(n, bool)}
        motion = velmora.Motion.from_arrays(self.robot, **good, contacts=feet)
        with self.assertRaises(ValueError) as caught:
            velmora.balance(self.robot, motion, time_range=(5, 6))
        self.assertEqual(str(caught.exception),
                         "--time-range 5:6 lies outside the motion, which runs from 0 s to 0.3 s")


TESTS = os.path.join(os.path.dirname(__file__), "..", "..", "apps", "velmora-balance", "tests")
# The command's stand cut to 400 s: at 10000 frames/s its run needs about 1.8 GiB, within the
# default run-memory limit (2 GiB), more than the 1.5 GiB address space the child below is given.
with open(os.path.join(TESTS, "long-stand.yaml"), encoding="utf-8") as _f:
    LONG_STAND = _f.read().replace("- time: 100000", "- time: 400")

# Run in a child whose address space is limited as a smaller machine's memory would be: the
# failed allocation must be a Python exception (the interpreter goes on), for balance() and for
# a batch's clip.
OUT_OF_MEMORY_CHILD = """
import resource, sys
import velmora
from velmora import _velmora
robot_path, motion_path = sys.argv[1:3]
robot = velmora.Robot.from_urdf(robot_path)
motion = velmora.Motion.load(robot, motion_path)
resource.setrlimit(resource.RLIMIT_AS, (3 << 29, 3 << 29))
try:
    velmora.balance(robot, motion, frame_rate=10000)
    print("balanced")
except RuntimeError as e:
    print("RuntimeError:", e)
with open(motion_path, encoding="utf-8") as f:
    clip = _velmora.balance_clip(robot, motion_path, f.read(), velmora._settings_from_keywords({"frame_rate": 10000}))
print("clip:", clip["ok"], clip["error"])
"""


class OutOfMemory(ScratchTestCase):
    @need_command
    def test_a_run_the_machine_cannot_hold_raises_with_its_figure(self):
        motion = self.write("long.yaml", LONG_STAND)
        # The figure as the command's run-memory limit states it (its own estimate of the run).
        status, _, err = run_command("--robot", ROBOT, "--motion", motion, "--frame-rate", "10000",
                                     "--max-run-memory", "1", "--output", self.path("a.csv"))
        self.assertEqual(status, 2, err)
        figure = re.search(r"about [0-9.]+ GiB for [0-9]+ frames", err)
        self.assertIsNotNone(figure, err)
        child = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_CHILD, ROBOT, motion],
                               capture_output=True, text=True, timeout=100)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines(), [
            f"RuntimeError: {motion}: the balancer failed on the motion: out of memory: the run needs "
            f"{figure.group(0)}, more than could be had: a shorter time range or a lower frame rate needs less",
            f"clip: False {motion}: the balancer failed on the motion: out of memory: the run needs "
            f"{figure.group(0)}, more than could be had: a shorter time range or a lower frame rate needs less"])


    @need_command
    def test_a_batch_refuses_a_dense_clip_too_large_before_reading_it(self):
        # A headerless CSV of 2.6 GB (sparse: the sample's rows, then nothing) beside a small
        # clip, batched in a child with a 1.5 GiB address space: reading the file whole would
        # fail, its size estimate refuses it with the command's line, the other clip is balanced.
        folder = self.path("clips")
        os.makedirs(folder)
        huge = os.path.join(folder, "huge.csv")
        with open(os.path.join(MOTIONS, "walk-retargeted.csv"), "rb") as source, open(huge, "wb") as f:
            f.write(source.read())
            f.truncate(2_600_000_000)
        with open(os.path.join(MOTIONS, "sway.yaml"), "rb") as source, open(self.path("clips", "sway.yaml"), "wb") as f:
            f.write(source.read())
        status, _, err = run_command("--robot", ROBOT, "--batch", folder, "--output-dir", self.path("command"))
        self.assertEqual(status, 1, err)
        refusal = re.search(re.escape(huge) + r": reading it would take about .*", err)
        self.assertIsNotNone(refusal, err)
        refusal = refusal.group(0)
        self.assertIn(" (2.4 GiB of text, about ", refusal)
        child = subprocess.run(
            [sys.executable, "-c",
             "import resource, runpy, sys; resource.setrlimit(resource.RLIMIT_AS, (3 << 29, 3 << 29)); "
             "sys.argv[0] = 'velmora.batch'; runpy.run_module('velmora.batch', run_name='__main__')",
             "--threads", "-j", "2", "--batch", folder, "--output-dir", self.path("python"), "--robot", ROBOT],
            capture_output=True, text=True, timeout=100)
        self.assertEqual(child.returncode, 1, child.stderr)
        self.assertIn(refusal, child.stderr)
        self.assertEqual(sorted(os.listdir(self.path("python"))), ["sway-balanced.csv", "sway-balanced.json"])


if __name__ == "__main__":
    unittest.main()
