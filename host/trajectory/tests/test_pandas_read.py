"""The dense sample motions read with a plain pandas.read_csv, as the format promises."""
import os
import unittest

try:
    import pandas
except ImportError:  # Debian's python3-pandas; another interpreter may not see it
    pandas = None

DATA = os.environ.get("VLM_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "data"))


@unittest.skipIf(pandas is None, "pandas is not installed for this interpreter (use /usr/bin/python3)")
class PandasReadTest(unittest.TestCase):
    def test_named_columns(self):
        frame = pandas.read_csv(os.path.join(DATA, "motions", "walk-dense.csv"))
        self.assertEqual(list(frame.columns[:8]),
                         ["time", "root_x", "root_y", "root_z", "root_qx", "root_qy", "root_qz", "root_qw"])
        self.assertIn("l_knee", frame.columns)
        self.assertTrue(all(str(t) == "float64" for t in frame.dtypes))
        self.assertFalse(frame.isna().any().any())
        self.assertTrue(frame["time"].is_monotonic_increasing)
        self.assertAlmostEqual(frame["time"][50], 1.0)

    def test_headerless(self):
        frame = pandas.read_csv(os.path.join(DATA, "motions", "walk-retargeted.csv"), header=None)
        self.assertEqual(frame.shape[1], 7 + 21)  # root pose, the humanoid's 21 joints
        quaternion = frame.iloc[:, 3:7]
        self.assertTrue(((quaternion ** 2).sum(axis=1) - 1.0).abs().max() < 1e-5)


if __name__ == "__main__":
    unittest.main()
