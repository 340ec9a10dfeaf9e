"""What the Python tests share: the sample data, the command, a scratch folder."""
import os
import subprocess
import tempfile
import unittest

DATA = os.environ.get("VELMORA_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "data"))
ROBOT = os.path.join(DATA, "humanoid.urdf")
WALK = os.path.join(DATA, "motions", "walk.yaml")
MOTIONS = os.path.join(DATA, "motions")
COMMAND = os.environ.get("VELMORA_BALANCE")


def need_command(test):
    """Skips a test when the velmora-balance command is not built."""
    return unittest.skipUnless(COMMAND and os.path.exists(COMMAND),
                               "the velmora-balance command is not built (BALANCER_BUILD_APPS=OFF)")(test)


def run_command(*args, cwd=None):
    """The command's exit status, standard output and standard error."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run([COMMAND, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class ScratchTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="velmora-test-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, text):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path
