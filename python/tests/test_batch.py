"""A batch of a few clips with one bad clip, its resume, the Dask path against threads, and
the command's batch against this one."""
import contextlib
import io
import os
import shutil
import time
import unittest

import velmora.batch as batch
from support import MOTIONS, ROBOT, ScratchTestCase, need_command, run_command

CLIPS = ["squat.yaml", "sway.yaml", "weight-shift.yaml"]
BAD = "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n    joints: {l_elbw: 3}\n"


class Batch(ScratchTestCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        for name in CLIPS:
            shutil.copy(os.path.join(MOTIONS, name), self.path("in", name))
        with open(self.path("in", "bad.yaml"), "w") as f:
            f.write(BAD)

    def run_cli(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = batch.main(["--robot", ROBOT, "--frame-rate", "30", *args])
        return status, out.getvalue(), err.getvalue()

    def outputs(self, folder):
        files = {}
        for name in sorted(os.listdir(folder)):
            if name.endswith(".csv"):
                with open(os.path.join(folder, name), "rb") as f:
                    files[name] = f.read()
        return files

    def test_bad_clip_is_reported_and_skipped_then_resume(self):
        status, out, err = self.run_cli("--batch", self.path("in"), "--output-dir", self.path("out"),
                                        "--threads", "-j", "2")
        self.assertEqual(status, batch.EXIT_CLIP_FAILED)
        bad = self.path("in", "bad.yaml")
        self.assertIn(f"failed: {bad}:4: unknown joint \"l_elbw\"", err)
        self.assertIn(f"\nFailures\n  1 x {bad}:4: unknown joint \"l_elbw\"", out)
        self.assertIn("\n3 run now, 0 up to date, 1 failed; ", out)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted(n.replace(".yaml", "-balanced" + e) for n in CLIPS for e in (".csv", ".json")))
        # Resume by what the results were made from, not by file times: a touched clip stays up
        # to date, a changed one runs again.
        first = self.outputs(self.path("out"))
        later = time.time() + 5
        os.utime(self.path("in", "sway.yaml"), (later, later))
        with open(self.path("in", "squat.yaml"), "a") as f:
            f.write("# a comment changes the clip's text\n")
        status, out, _ = self.run_cli("--batch", self.path("in"), "--output-dir", self.path("out"),
                                      "--threads", "--json", self.path("summary.json"))
        self.assertIn("\n1 run now, 2 up to date, 1 failed; ", out)
        self.assertEqual(self.outputs(self.path("out")), first)
        self.assertTrue(os.path.exists(self.path("summary.json")))

    def test_list_file_and_bad_options(self):
        with open(self.path("list.txt"), "w") as f:
            f.write("# two clips\nin/squat.yaml\n\nin/sway.yaml  # the sway\n")
        self.assertEqual(batch.list_clips(self.path("list.txt")),
                         [self.path("in", "squat.yaml"), self.path("in", "sway.yaml")])
        for args, message in [
            (["--gravity", "200"], "velmora.batch: --gravity 200 is out of range: 0.01 to 99.99 m/s^2"),
            (["--gravity", "abc"], "velmora.batch: --gravity: \"abc\" is not a number"),
            (["--boundary-condition", "foo"],
             "velmora.batch: --boundary-condition: \"foo\" is not one of position, zero-velocity"),
        ]:
            with self.subTest(args=args):
                status, _, err = self.run_cli("--batch", self.path("in"), "--output-dir", self.path("o"),
                                              "--threads", *args)
                self.assertEqual((status, err.strip()), (batch.EXIT_BAD_INPUT, message))
        self.assertFalse(os.path.exists(self.path("o")))

    @need_command
    def test_both_batches_take_the_same_clips_and_write_the_same_files(self):
        # Key poses (.yaml, .yml) and a dense motion (.csv) are clips of both, anything else of
        # neither; each clip's CSV is the same file from either batch.
        folder = self.path("kinds")
        os.mkdir(folder)
        shutil.copy(os.path.join(MOTIONS, "sway.yaml"), os.path.join(folder, "sway.yml"))
        shutil.copy(os.path.join(MOTIONS, "squat.yaml"), os.path.join(folder, "squat.YAML"))
        shutil.copy(os.path.join(MOTIONS, "walk-dense.csv"), os.path.join(folder, "walk-dense.csv"))
        for other in ("notes.txt", "walk.json", ".hidden.yaml"):
            with open(os.path.join(folder, other), "w") as f:
                f.write("not a clip\n")
        status, out, err = run_command("--robot", ROBOT, "--frame-rate", "30", "--batch", folder,
                                       "--output-dir", self.path("command"))
        self.assertEqual(status, 0, err)
        status, _, err = self.run_cli("--batch", folder, "--output-dir", self.path("python"), "--threads")
        self.assertEqual(status, 0, err)
        expected = sorted(f"{n}-balanced{e}" for n in ("sway", "squat", "walk-dense") for e in (".csv", ".json"))
        self.assertEqual(sorted(os.listdir(self.path("command"))), expected)
        self.assertEqual(sorted(os.listdir(self.path("python"))), expected)
        self.assertEqual(self.outputs(self.path("python")), self.outputs(self.path("command")))
        self.assertEqual(batch.MOTION_EXTENSIONS, (".yaml", ".yml", ".csv", ".npy", ".npz"))

    @need_command
    def test_both_batches_judge_alike_and_write_the_same_tables(self):
        # The clips of setUp, a lowered dense walk (infeasible) and one whose name another
        # clip has: the same names, the same metrics table, a page; --strict and --check.
        lines = open(os.path.join(MOTIONS, "walk-dense.csv")).read().splitlines()
        z = lines[0].split(",").index("root_z")
        with open(self.path("in", "squat.csv"), "w") as f:
            f.write(lines[0] + "\n")
            for line in lines[1:]:
                fields = line.split(",")
                fields[z] = f"{float(fields[z]) - 0.02:.9g}"
                f.write(",".join(fields) + "\n")
        os.unlink(self.path("in", "bad.yaml"))
        tables = {}
        for door in ("command", "python"):
            out = self.path(door)
            args = ["--batch", self.path("in"), "--output-dir", out, "--metrics", self.path(door + ".csv"),
                    "--report", "--clip-reports", "1", "--frame-rate", "30"]
            if door == "command":
                status, text, err = run_command("--robot", ROBOT, *args, "--strict")
            else:
                status, text, err = self.run_cli(*args, "--threads", "--strict")
            self.assertEqual(status, batch.EXIT_STRICT, err)
            self.assertIn("squat.csv-balanced.csv", os.listdir(out))
            self.assertIn("squat.yaml-balanced.csv", os.listdir(out))
            self.assertIn("index.html", os.listdir(out))
            self.assertIn("squat.csv.html", os.listdir(out))  # the worst clip's report
            with open(self.path(door + ".csv")) as f:
                tables[door] = f.read()
            self.assertIn("infeasible,after balancing a collision shape goes", tables[door])
            self.assertIn("\n4 clips: ", text)
        self.assertEqual(tables["python"], tables["command"])
        status, text, err = self.run_cli("--batch", self.path("in"), "--output-dir", self.path("check"), "--threads",
                                         "--check")
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(self.path("check"))),
                         ["squat.csv-check.json", "squat.yaml-check.json", "sway-check.json", "weight-shift-check.json"])

    def test_a_scheduler_that_does_not_answer_is_said_in_one_line(self):
        try:
            import distributed  # noqa: F401
        except ImportError:
            self.skipTest("python3-distributed is not installed")
        status, out, err = self.run_cli("--batch", self.path("in"), "--output-dir", self.path("o"),
                                        "--scheduler", "tcp://127.0.0.1:9", "--connect-timeout", "0.5")
        self.assertEqual(status, batch.EXIT_BAD_INPUT)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("velmora.batch: the Dask scheduler at tcp://127.0.0.1:9 does not answer "
                                       "within 0.5 s"), err)

    def test_dask_local_cluster_writes_what_threads_write(self):
        try:
            import distributed  # noqa: F401
        except ImportError:
            self.skipTest("python3-distributed is not installed")
        self.run_cli("--batch", self.path("in"), "--output-dir", self.path("threads"), "--threads")
        threads = self.outputs(self.path("threads"))
        # A local cluster started by the batch (its workers write the files), and a running one
        # whose workers send every CSV back, and one whose workers write with --workers-write.
        from distributed import LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster:
            for name, args in [("local", ["-j", "2"]),
                               ("streamed", ["--scheduler", cluster.scheduler_address]),
                               ("written", ["--scheduler", cluster.scheduler_address, "--workers-write"])]:
                with self.subTest(cluster=name):
                    status, out, _ = self.run_cli("--batch", self.path("in"), "--output-dir", self.path(name),
                                                  *args)
                    self.assertEqual(status, batch.EXIT_CLIP_FAILED)
                    self.assertIn("\n3 run now, 0 up to date, 1 failed; ", out)
                    dask = self.outputs(self.path(name))
                    self.assertEqual(len(dask), 3)
                    self.assertEqual(dask, threads)


if __name__ == "__main__":
    unittest.main()
