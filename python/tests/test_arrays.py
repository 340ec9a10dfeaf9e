"""Motions from numpy arrays: a round trip through the array provider, and balancing one."""
import unittest

import numpy as np

import velmora
from support import ROBOT, WALK


class ArrayMotions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.robot = velmora.Robot.from_urdf(ROBOT)
        # The unbalanced walk at 50 frames/s as samples: what the key-pose provider gives.
        walk = velmora.Motion.load(cls.robot, WALK)
        cls.source = velmora.balance(cls.robot, walk, iterations=0, frame_rate=50, pre_initial=0,
                                     post_final=0)

    def arrays(self, **extra):
        s = self.source
        return velmora.Motion.from_arrays(
            self.robot, 50, s.root_pos, s.root_quat_xyzw, s.joint_pos,
            contacts={n: s.contacts[:, h] for h, n in enumerate(s.contact_links)}, **extra)

    def test_samples_come_back_unchanged(self):
        # No iteration, no margins, the samples' own rate: every frame is a sample, so the
        # motion written is the arrays (quaternion to matrix and back: a few ulps).
        motion = self.arrays(zmp_desired=self.source.zmp_desired)
        r = velmora.balance(self.robot, motion, iterations=0, frame_rate=50, pre_initial=0, post_final=0)
        np.testing.assert_array_equal(r.joint_pos, self.source.joint_pos)
        np.testing.assert_allclose(r.root_pos, self.source.root_pos, atol=1e-15)
        np.testing.assert_allclose(r.root_rot, self.source.root_rot, atol=1e-15)
        np.testing.assert_array_equal(r.zmp_desired, self.source.zmp_desired)
        np.testing.assert_array_equal(r.contacts, self.source.contacts)

    def test_a_sampled_walk_balances(self):
        # The waist moves the whole body (no IK), which still brings the recomputed ZMP onto a
        # smooth desired one: 119 mm before, 2.6 mm after on this walk.
        motion = self.arrays(zmp_desired=self.source.zmp_desired)
        self.assertEqual(motion.kind, "arrays")
        s = velmora.balance(self.robot, motion, frame_rate=50).summary
        self.assertLess(s["zmp_error"]["balanced"]["max_xy"], 0.05 * s["zmp_error"]["unbalanced"]["max_xy"])
        self.assertIsNotNone(s["support_margin"])
        self.assertGreater(s["support_margin"]["min"], 0.0)

    def test_desired_zmp_from_the_contacts(self):
        # Double support: the midpoint of the sole centres (0.02 m ahead of the ankles); single
        # support: the support sole's centre.
        r = velmora.balance(self.robot, self.arrays(), iterations=0, frame_rate=50, pre_initial=0,
                            post_final=0)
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
