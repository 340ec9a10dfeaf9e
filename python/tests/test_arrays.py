"""Motions from numpy arrays: the dense path a file of the same motion takes, and balancing one."""
import json
import os
import unittest

import numpy as np

import velmora
from support import ROBOT, WALK, ScratchTestCase

RATE = 50  # [samples/s]


def without_paths_and_times(summary):
    """A summary's figures: the motion's name, the times and the process's memory left out."""
    s = json.loads(summary) if isinstance(summary, str) else dict(summary)
    for key in ("motion", "run_time", "peak_memory_mib", "outputs"):
        s.pop(key, None)
    return s


class ArrayMotions(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.robot = velmora.Robot.from_urdf(ROBOT)
        # The unbalanced walk at 50 frames/s as samples: what the key-pose provider gives.
        walk = velmora.Motion.load(cls.robot, WALK)
        cls.source = velmora.balance(cls.robot, walk, iterations=0, frame_rate=RATE, pre_initial=0,
                                     post_final=0)

    def contacts(self):
        s = self.source
        return {n: s.contacts[:, h] for h, n in enumerate(s.contact_links)}

    def joints(self, bent):
        """The joint values, with the left elbow bent beyond its upper limit (0) from 2 s to 3 s
        when `bent`."""
        q = np.array(self.source.joint_pos)
        if bent:
            q[2 * RATE:3 * RATE + 1, self.robot.joint_names.index("l_elbow")] = 0.3
        return q

    def arrays(self, contacts=True, zmp=True, bent=False):
        s = self.source
        return velmora.Motion.from_arrays(
            self.robot, RATE, s.root_pos, s.root_quat_xyzw, self.joints(bent),
            contacts=self.contacts() if contacts else None,
            zmp_desired=s.zmp_desired if zmp else None)

    def write_file(self, contacts, zmp, bent=False):
        """The same samples as a dense file of format B, every number in its shortest exact form
        (repr), the time of sample i being i / RATE as the arrays have it."""
        s = self.source
        names = ["time", "root_x", "root_y", "root_z", "root_qx", "root_qy", "root_qz", "root_qw",
                 *self.robot.joint_names]
        columns = [np.arange(len(s.root_pos)) / RATE, *s.root_pos.T, *s.root_quat_xyzw.T, *self.joints(bent).T]
        if contacts:
            for name, flags in self.contacts().items():
                names.append("contact_" + name)
                columns.append(flags.astype(int))
        if zmp:
            names += ["zmp_desired_x", "zmp_desired_y"]
            columns += [s.zmp_desired[:, 0], s.zmp_desired[:, 1]]
        path = self.path(f"walk-{int(contacts)}{int(zmp)}{int(bent)}.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(",".join(names) + "\n")
            for row in zip(*columns):
                f.write(",".join(repr(v.item() if hasattr(v, "item") else v) for v in row) + "\n")
        return path

    def test_arrays_balance_as_the_same_motion_from_its_file(self):
        # One dense path for both: the same frames read from the file and taken from the arrays,
        # so the same balanced motion (to 1e-12 m or rad, as asked of the two; the numbers are
        # the same, so in fact bit for bit) and the same summary, warnings and notes included:
        # a joint beyond its limits is the same warning from either.
        for contacts, zmp, bent in ((True, True, False), (False, False, False), (True, False, False),
                                    (True, True, True)):
            with self.subTest(contacts=contacts, zmp=zmp, bent=bent):
                from_file = velmora.Motion.load(self.robot, self.write_file(contacts, zmp, bent))
                from_arrays = self.arrays(contacts, zmp, bent)
                self.assertEqual((from_file.kind, from_arrays.kind), ("dense", "arrays"))
                a = velmora.balance(self.robot, from_file, frame_rate=RATE)
                b = velmora.balance(self.robot, from_arrays, frame_rate=RATE)
                np.testing.assert_allclose(b.joint_pos, a.joint_pos, rtol=0, atol=1e-12)
                np.testing.assert_allclose(b.root_pos, a.root_pos, rtol=0, atol=1e-12)
                np.testing.assert_array_equal(b.contacts, a.contacts)
                self.assertEqual(without_paths_and_times(b.summary_json()),
                                 without_paths_and_times(a.summary_json()))
                self.assertEqual(b.summary["motion"], "arrays")
                beyond = [w for w in b.summary["warnings"] if w.startswith('joint "l_elbow" is written at')]
                self.assertEqual(len(beyond), 1 if bent else 0, b.summary["warnings"])

    def test_a_sampled_walk_balances_with_its_feet_pinned(self):
        # The dense path pins the feet where they touch down and moves only the waist: the ZMP
        # recomputed from the balanced motion follows the desired one within a twentieth of the
        # unbalanced error, inside the support polygon, and no held foot moves.
        motion = self.arrays()
        s = velmora.balance(self.robot, motion, frame_rate=RATE).summary
        self.assertLess(s["zmp_error"]["balanced"]["max_xy"], 0.05 * s["zmp_error"]["unbalanced"]["max_xy"])
        self.assertIsNotNone(s["support_margin"])
        self.assertGreater(s["support_margin"]["min"], 0.0)
        self.assertEqual(s["warnings"], [])
        self.assertTrue(s["notes"][0].startswith("Contacts  "), s["notes"])

    def test_desired_zmp_from_the_contacts(self):
        # Double support: the midpoint of the sole centres (0.02 m ahead of the ankles); single
        # support: the support sole's centre.
        r = velmora.balance(self.robot, self.arrays(zmp=False), iterations=0, frame_rate=RATE,
                            pre_initial=0, post_final=0)
        np.testing.assert_allclose(r.zmp_desired[0], [0.02, 0.0, 0.0], atol=1e-12)
        single = np.flatnonzero(r.contacts.sum(axis=1) == 1)[0]
        foot = r.contact_links[int(np.flatnonzero(r.contacts[single])[0])]
        T = self.robot.forward_kinematics(r.joint_pos[single], r.link_transforms[single, 0]
                                          if r.link_transforms is not None else
                                          np.vstack([np.c_[r.root_rot[single], r.root_pos[single]], [0, 0, 0, 1]]))
        ankle = T[self.robot.link_names.index(foot)]
        sole = ankle[:3, :3] @ [0.02, 0, -0.07] + ankle[:3, 3]
        np.testing.assert_allclose(r.zmp_desired[single], sole, atol=1e-12)


if __name__ == "__main__":
    unittest.main()
