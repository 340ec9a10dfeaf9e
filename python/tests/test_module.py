"""The module's runs against the command's, the robot's kinematics against closed forms, and
threads balancing at once."""
import os
import sys
import threading
import tempfile
import unittest

import numpy as np

import velmora
from support import ROBOT, WALK, MOTIONS, ScratchTestCase, need_command, run_command

# Settings as the command takes them and as balance() takes them.
CASES = [
    ([], {}),
    (["--frame-rate", "30", "--gravity", "9.81"], {"frame_rate": 30, "gravity": 9.81}),
    (["--iterations", "3", "--boundary-condition", "zero-velocity", "--cm-adjustment",
      "--transition-time", "0.8", "--pre-initial", "0.5", "--post-final", "1.5", "--se3"],
     {"iterations": 3, "boundary": "zero-velocity", "cm_adjustment": True, "transition_time": 0.8,
      "pre_initial": 0.5, "post_final": 1.5, "se3": True}),
    (["--smoother", "cubic", "--smoother-time", "0.3", "--starting-margin", "0.2",
      "--time-range", "1:6"],
     {"smoother": "cubic", "smoother_time": 0.3, "starting_margin": 0.2, "time_range": (1, 6)}),
]


class AgainstTheCommand(ScratchTestCase):
    @need_command
    def test_csv_is_the_commands_byte_for_byte(self):
        # The same run of the same code: the files must be identical, not merely close.
        robot = velmora.Robot.from_urdf(ROBOT)
        for motion_name in ("walk.yaml", "squat.yaml"):
            motion_path = os.path.join(MOTIONS, motion_name)
            motion = velmora.Motion.load(robot, motion_path)
            for flags, keywords in CASES:
                flags = [f if f != "--smoother" else "--boundary-smoother" for f in flags]
                with self.subTest(motion=motion_name, flags=flags):
                    status, out, err = run_command("--robot", ROBOT, "--motion", motion_path,
                                                   "--output", self.path("cmd.csv"), *flags)
                    self.assertEqual(status, 0, err)
                    result = velmora.balance(robot, motion, **keywords)
                    result.to_csv(self.path("py.csv"))
                    with open(self.path("cmd.csv"), "rb") as a, open(self.path("py.csv"), "rb") as b:
                        self.assertEqual(a.read(), b.read())
                    # The summary holds the figures the command prints (in mm, 2 decimals).
                    s = result.summary
                    row = [l for l in out.splitlines() if l.startswith("  balanced (")][0]
                    printed = [float(v) for v in row.split(")")[1].split()]
                    b = s["zmp_error"]["balanced"]
                    mine = [1000 * b[k] for k in ("max_x", "max_y", "rms_x", "rms_y", "max_xy")]
                    np.testing.assert_allclose(printed, mine, atol=0.005 + 1e-9)
                    self.assertIn(f"{1000 * s['support_margin']['min']:.1f} mm", out)

    @need_command
    def test_a_mimic_joint_follows_its_master_as_in_the_command(self):
        # Every motion balances a body of its own, copied from the robot: the copy keeps the
        # mimic joint (the right elbow at half the left's), so the CSV is the command's.
        with open(ROBOT, encoding="utf-8") as f:
            urdf = f.read()
        limit = '<limit lower="-2.617994" upper="0" effort="40" velocity="6"/>\n  </joint>'
        at = urdf.index(limit, urdf.index('<joint name="r_elbow"'))
        urdf = (urdf[:at] + limit.replace("</joint>", '  <mimic joint="l_elbow" multiplier="0.5"/>\n  </joint>')
                + urdf[at + len(limit):])
        robot_path = self.write("mimic.urdf", urdf)
        status, _, err = run_command("--robot", robot_path, "--motion", WALK, "--output", self.path("cmd.csv"))
        self.assertEqual(status, 0, err)
        robot = velmora.Robot.from_urdf_string(urdf, robot_path)
        result = velmora.balance(robot, velmora.Motion.load(robot, WALK))
        result.to_csv(self.path("py.csv"))
        with open(self.path("cmd.csv"), "rb") as a, open(self.path("py.csv"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        frame = result.to_dataframe()
        # The written value is the master's times 0.5: one rounding either way (1 ulp).
        np.testing.assert_allclose(frame["r_elbow"], 0.5 * frame["l_elbow"], rtol=1e-15, atol=0)
        self.assertLess(frame["l_elbow"].min(), -0.3)  # the elbows do bend


class Results(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.robot = velmora.Robot.from_urdf(ROBOT)
        cls.motion = velmora.Motion.load(cls.robot, WALK)
        cls.result = velmora.balance(cls.robot, cls.motion, se3=True)

    def test_arrays_agree_with_each_other(self):
        r = self.result
        n = r.num_frames
        self.assertEqual(r.joint_pos.shape, (n, self.robot.num_joints))
        for name in ("root_pos", "zmp_desired", "zmp_balanced", "zmp_unbalanced", "cm", "zmp_relative"):
            self.assertEqual(getattr(r, name).shape, (n, 3), name)
        # time = frame · (1 / frame rate), as the CSV writes it
        np.testing.assert_array_equal(r.time, (r.first_frame + np.arange(n)) * (1.0 / r.frame_rate))
        # The views show the poses the motion holds: root of link_transforms, quaternion.
        np.testing.assert_array_equal(r.link_transforms[:, 0, :3, 3], r.root_pos)
        np.testing.assert_array_equal(r.link_transforms[:, 0, :3, :3], r.root_rot)
        q = r.root_quat_xyzw
        x, y, z, w = q.T
        R00 = 1 - 2 * (y * y + z * z)
        np.testing.assert_allclose(R00, r.root_rot[:, 0, 0], atol=1e-12)  # rounding of products
        self.assertFalse(r.joint_pos.flags.writeable)
        self.assertFalse(r.joint_pos.flags.owndata)  # a view, not a copy
        # The CM recomputed here from the kinematics, at a few frames.
        for f in (0, n // 3, n - 1):
            c = self.robot.com(r.joint_pos[f], r.link_transforms[f, 0])
            np.testing.assert_allclose(c, r.cm[f], atol=1e-12)
        # Both feet on the floor at rest; one lifted somewhere in the walk.
        self.assertTrue(r.contacts[0].all())
        self.assertFalse(r.contacts.all())
        self.assertEqual(r.contact_links, ["l_foot", "r_foot"])

    def test_balancing_reduces_the_zmp_error(self):
        s = self.result.summary
        self.assertLess(s["zmp_error"]["balanced"]["max_xy"], 0.1 * s["zmp_error"]["unbalanced"]["max_xy"])
        err = np.hypot(*(self.result.zmp_desired - self.result.zmp_balanced)[:, :2].T)
        first = round(s["frames"]["errors_from"] * s["frames"]["frame_rate"])
        last = round(s["frames"]["errors_to"] * s["frames"]["frame_rate"])
        self.assertAlmostEqual(err[first:last + 1].max(), s["zmp_error"]["balanced"]["max_xy"], places=15)

    def test_html_report_is_one_file_with_the_runs_figures(self):
        path = os.path.join(tempfile.mkdtemp(prefix="velmora-html-"), "walk.html")
        try:
            self.result.to_html(path)
        except OSError as e:
            if "unavailable in this build" in str(e):
                self.skipTest("built without the report")
            raise
        with open(path, "rb") as f:
            page = f.read()
        self.assertLess(len(page), 3 * 1024 * 1024)
        self.assertNotIn(b"<script src=", page)
        self.assertIn(b"walk.yaml", page)

    def test_dataframe_holds_the_csv_columns(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        df = self.result.to_dataframe()
        header = self.result.csv_text().split(b"\n", 1)[0].decode().split(",")
        self.assertEqual(list(df.columns[:len(header)]), header)
        np.testing.assert_array_equal(df["root_z"].to_numpy(), self.result.root_pos[:, 2])
        self.assertEqual(len(df), self.result.num_frames)


class RobotKinematics(unittest.TestCase):
    def setUp(self):
        self.robot = velmora.Robot.from_urdf(ROBOT)
        self.q = np.linspace(-0.2, 0.2, self.robot.num_joints)

    def test_names_limits_mass(self):
        r = self.robot
        self.assertEqual(len(r.joint_names), r.num_joints)
        self.assertEqual(r.link_names[0], velmora.Robot.from_urdf(ROBOT).link_names[0])
        self.assertEqual(r.joint_limits.shape, (r.num_joints, 2))
        self.assertTrue((r.joint_limits[:, 0] < r.joint_limits[:, 1]).all())
        self.assertAlmostEqual(r.mass, 55.8, places=9)

    def test_com_moves_with_the_root(self):
        # A rigid motion of the root moves the CM with it: c(T) = R·c(I) + p.
        c0 = self.robot.com(self.q)
        a = 0.7
        R = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
        p = np.array([0.3, -1.2, 0.5])
        T = np.eye(4)
        T[:3, :3], T[:3, 3] = R, p
        np.testing.assert_allclose(self.robot.com(self.q, T), R @ c0 + p, atol=1e-14)
        quat = [0, 0, np.sin(a / 2), np.cos(a / 2)]
        np.testing.assert_allclose(self.robot.com(self.q, [*p, *quat]), R @ c0 + p, atol=1e-14)

    def test_forward_kinematics_gives_rotations(self):
        T = self.robot.forward_kinematics(self.q, [0.1, 0.2, 0.3, 0, 0, 0, 1])
        self.assertEqual(T.shape, (self.robot.num_links, 4, 4))
        np.testing.assert_array_equal(T[0, :3, 3], [0.1, 0.2, 0.3])
        for t in T:
            np.testing.assert_allclose(t[:3, :3] @ t[:3, :3].T, np.eye(3), atol=1e-14)


class Threads(unittest.TestCase):
    def test_the_lock_is_released_while_balancing(self):
        # A thread that only counts can run during the call only if the call lets go of the
        # interpreter's lock: with a switch interval of 0.5 s, far longer than the call, the
        # interpreter never takes the lock from the main thread within it.
        robot = velmora.Robot.from_urdf(ROBOT)
        motion = velmora.Motion.load(robot, WALK)
        count, stop = [0], threading.Event()

        def spin():
            while not stop.is_set():
                count[0] += 1

        interval = sys.getswitchinterval()
        sys.setswitchinterval(0.5)
        spinner = threading.Thread(target=spin)
        spinner.start()
        try:
            before = count[0]
            velmora._velmora.balance(motion, {"frame-rate": 500})  # some 50 ms of work
            during = count[0] - before
        finally:
            stop.set()
            spinner.join()
            sys.setswitchinterval(interval)
        self.assertGreater(during, 0)

    def test_two_threads_give_what_one_gives(self):
        robot = velmora.Robot.from_urdf(ROBOT)
        names = ["walk.yaml", "squat.yaml", "sway.yaml", "weight-shift.yaml"]
        motions = [velmora.Motion.load(robot, os.path.join(MOTIONS, n)) for n in names]
        alone = [velmora.balance(robot, m).csv_text() for m in motions]
        together = [None] * len(motions)

        def work(i):
            for _ in range(3):  # a few rounds each, so that the runs overlap
                together[i] = velmora.balance(robot, motions[i]).csv_text()

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(motions))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(together, alone)
        # One motion from two threads: the runs take turns and give the same result.
        same = [None, None]
        pair = [threading.Thread(target=lambda i=i: same.__setitem__(i, velmora.balance(robot, motions[0]).csv_text()))
                for i in range(2)]
        for t in pair:
            t.start()
        for t in pair:
            t.join()
        self.assertEqual(same, [alone[0], alone[0]])

    def test_a_long_motion_on_any_number_of_threads_is_the_motion_of_one(self):
        # The walk from its key poses, the dense walk, and arrays (their own provider) at
        # 4000 frames/s: some 37,000 frames, enough for the sweeps to be shared out.
        robot = velmora.Robot.from_urdf(ROBOT)
        walk = velmora.Motion.load(robot, WALK)
        source = velmora.balance(robot, walk, iterations=0, frame_rate=50, pre_initial=0, post_final=0)
        arrays = velmora.Motion.from_arrays(robot, 50, source.root_pos, source.root_quat_xyzw,
                                            source.joint_pos, zmp_desired=source.zmp_desired)
        dense = velmora.Motion.load(robot, os.path.join(MOTIONS, "walk-dense.csv"))
        for name, motion in (("key poses", walk), ("dense", dense), ("arrays", arrays)):
            one = velmora.balance(robot, motion, frame_rate=4000, threads=1)
            self.assertGreater(len(one.time), 30000)
            for threads in (3, 0):
                many = velmora.balance(robot, motion, frame_rate=4000, threads=threads)
                for field in ("joint_pos", "root_pos", "root_rot", "zmp_balanced", "zmp_unbalanced"):
                    np.testing.assert_array_equal(getattr(many, field), getattr(one, field),
                                                  err_msg=f"{name}, {field}, {threads} threads")
        with self.assertRaisesRegex(ValueError, r"^threads -1 is out of range: 0 \(every core\) or more$"):
            velmora.balance(robot, walk, threads=-1)



class Metrics(ScratchTestCase):
    def test_the_result_holds_the_metrics_and_the_verdict_and_check_measures_alone(self):
        robot = velmora.Robot.from_urdf(ROBOT)
        # A dense walk lowered 2 cm: every figure of the summary's metrics, and the verdict.
        lines = open(os.path.join(MOTIONS, "walk-dense.csv")).read().splitlines()
        z = lines[0].split(",").index("root_z")
        rows = [lines[0]] + [",".join(f if i != z else f"{float(f) - 0.02:.9g}" for i, f in enumerate(l.split(",")))
                             for l in lines[1:]]
        path = self.write("lowered.csv", "\n".join(rows) + "\n")
        motion = velmora.Motion.load(robot, path)
        result = velmora.balance(robot, motion)
        self.assertEqual(result.metrics, result.summary["metrics"])
        self.assertEqual(result.verdict, "infeasible")
        self.assertIn("collision shape goes", result.verdict_reason)
        self.assertGreater(result.metrics["after"]["penetration_max_mm"], 20.0)
        self.assertEqual(result.metrics["after"]["penetration_share"], 1.0)
        checked = velmora.check(robot, motion)
        self.assertEqual(checked["metrics"]["before"], result.metrics["before"])
        self.assertIsNone(checked["metrics"]["after"])
        self.assertEqual(checked["verdict"], "infeasible")
        # A threshold is a keyword as the command's option is.
        self.assertEqual(velmora.check(robot, motion, max_penetration=25)["verdict"], "repairable")
        with self.assertRaisesRegex(ValueError, "--max-penetration -1 is out of range"):
            velmora.check(robot, motion, max_penetration=-1)


if __name__ == "__main__":
    unittest.main()
