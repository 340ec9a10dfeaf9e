"""One run behind every front door: the command, its batch, the studio, the module and the
module's batch give the same summary JSON for the same clip, byte for byte apart from the
paths and the times, warnings included; with the physics check too."""
import json
import os
import re
import subprocess
import sys
import unittest

import velmora
from support import COMMAND, MOTIONS, ROBOT, ScratchTestCase, run_command

STUDIO = os.environ.get("VELMORA_STUDIO")
TESTS = os.path.join(os.path.dirname(__file__), "..", "..", "apps", "velmora-balance", "tests")
# The public five-joint humanoid (MJCF, meshes beside it), when the shared models are there.
H1 = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "models", "unitree_h1_mjcf", "h1.xml")
# Its sway of 4 cm each side in double support, as the physics check's tests have it.
with open(os.path.join(os.path.dirname(__file__), "..", "..", "job", "tests", "h1-sway.yaml"), encoding="utf-8") as _f:
    H1_SWAY = _f.read()


def normalised(text):
    """The summary's text with what differs by the door alone blanked: the motion's and the
    robot's path, the files written, the run times, the process's peak memory and the
    fingerprint a batch keeps its results by."""
    for pattern, blank in ((r'"motion": "[^"\n]*"', '"motion": "*"'),
                           (r'"fingerprint": (null|"[0-9a-f]{16}")', '"fingerprint": "*"'),
                           (r'"path": "[^"\n]*"', '"path": "*"'),
                           (r'"outputs": \[[^\]]*\]', '"outputs": []'),
                           (r'"run_time": \{[^}]*\}', '"run_time": {}'),
                           (r'"peak_memory_mib": [-+0-9.e]+', '"peak_memory_mib": 0')):
        text, n = re.subn(pattern, blank, text)
        assert n >= 1, pattern
    return text


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@unittest.skipUnless(COMMAND and os.path.exists(COMMAND) and STUDIO and os.path.exists(STUDIO),
                     "the programs are not built (BALANCER_BUILD_APPS=OFF)")
class FrontDoors(ScratchTestCase):
    def clip_with_warnings(self, kind):
        """A clip of each kind whose balanced motion warns: a dense walk with its left elbow
        bent beyond its limit from 3 s to 4 s, or a key-pose sway whose desired ZMP runs 0.3 m
        ahead of the feet."""
        folder = self.path(kind)
        os.makedirs(folder, exist_ok=True)
        if kind == "dense":
            lines = read(os.path.join(MOTIONS, "walk-dense.csv")).splitlines()
            names = lines[0].split(",")
            elbow = names.index("l_elbow")
            out = [lines[0]]
            for line in lines[1:]:
                fields = line.split(",")
                if 3.0 <= float(fields[0]) <= 4.0:
                    fields[elbow] = "0.3"  # its upper limit is 0
                out.append(",".join(fields))
            path = os.path.join(folder, "bent-elbow.csv")
            text = "\n".join(out) + "\n"
        else:
            text = read(os.path.join(TESTS, "short-sway.yaml")).replace("zmp: [0.02, 0.02, 0]",
                                                                        "zmp: [0.3, 0.02, 0]")
            path = os.path.join(folder, "zmp-ahead.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return folder, path

    def summaries(self, folder, clip, physics, legs=None, robot=ROBOT):
        """The summary JSON text of every door for `clip` (alone in `folder`) on `robot`, with
        the legs' settings `legs` ({keyword: value}) given to each as its options."""
        name = os.path.splitext(os.path.basename(clip))[0]
        legs = legs or {}
        extra = ["--physics"] if physics else []
        for keyword, value in legs.items():
            extra += ["--" + keyword.replace("_", "-"), str(value)]
        out = {}
        status, _, err = run_command("--robot", robot, "--motion", clip, "--output", self.path("c.csv"),
                                     "--json", self.path("command.json"), *extra)
        self.assertEqual(status, 0, err)
        out["command"] = read(self.path("command.json"))

        status, _, err = run_command("--robot", robot, "--batch", folder, "--output-dir", self.path("batch"),
                                     "-j", "1", *extra)
        self.assertEqual(status, 0, err)
        out["batch"] = read(self.path("batch", name + "-balanced.json"))

        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.path("config"))
        # The studio generates at its time bar's rate; the other doors write a dense motion at
        # its own (walk-dense.csv's 50 frames/s) unless given one.
        rate = ["--frame-rate", "50"] if clip.endswith(".csv") else []
        p = subprocess.run([STUDIO, "--robot", robot, "--motion", clip, "--json", self.path("studio.json"),
                            *rate, *extra], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        out["studio"] = read(self.path("studio.json"))

        model = velmora.Robot.from_urdf(robot)
        out["python"] = velmora.balance(model, velmora.Motion.load(model, clip), physics=physics,
                                        **legs).summary_json()

        p = subprocess.run([sys.executable, "-m", "velmora.batch", "--threads", "-j", "1", "--batch", folder,
                            "--output-dir", self.path("pybatch"), "--robot", robot, *extra],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        out["python batch"] = read(self.path("pybatch", name + "-balanced.json"))
        return out

    def check_doors(self, kind, physics, warnings):
        folder, clip = self.clip_with_warnings(kind)
        texts = self.summaries(folder, clip, physics)
        command = normalised(texts["command"])
        for door, text in texts.items():
            with self.subTest(door=door):
                self.assertEqual(normalised(text), command)
        parsed = json.loads(texts["python"])
        for warning in warnings:
            self.assertTrue(any(w.startswith(warning) for w in parsed["warnings"]), parsed["warnings"])
        self.assertEqual(parsed["physics"] is not None, physics)
        return parsed

    def test_a_dense_clip_that_warns(self):
        parsed = self.check_doors("dense", False, ['joint "l_elbow" is written at'])
        self.assertTrue(parsed["notes"][0].startswith("Contacts  "), parsed["notes"])

    def test_the_legs_settings_reach_every_door(self):
        # The shared five-joint humanoid swaying: with the waist as the motion has it the right
        # sole tilts 0.08 deg, with the waist free the left one 0.0055 deg at most, which the
        # tolerance 0 makes a warning. Every door must have been given both to agree with the
        # command and to warn of the left sole.
        if not os.path.exists(H1):
            self.skipTest(f"{H1} is absent")
        folder = self.path("h1")
        os.makedirs(folder)
        clip = os.path.join(folder, "sway.yaml")
        with open(clip, "w", encoding="utf-8") as f:
            f.write(H1_SWAY)
        legs = {"waist_orientation": "free", "sole_tilt_tolerance": 0}
        texts = self.summaries(folder, clip, False, legs, robot=H1)
        command = normalised(texts["command"])
        for door, text in texts.items():
            with self.subTest(door=door):
                self.assertEqual(normalised(text), command)
        warnings = json.loads(texts["python"])["warnings"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith('the sole of "left_ankle_link" tilts 0.01 deg'), warnings)
        self.assertIn("tolerance 0 deg", warnings[0])

    def test_a_key_pose_clip_that_warns_checked_in_physics(self):
        if not velmora._velmora.physics_available():
            self.skipTest("built without the physics engine")
        parsed = self.check_doors("key-poses", True, ["the balanced ZMP leaves the support polygon"])
        self.assertEqual([p["motion"] for p in parsed["physics"]], ["unbalanced", "balanced"])


if __name__ == "__main__":
    unittest.main()
