#!/usr/bin/env python3
"""Runs the commands of README.md's fenced blocks as they are written, so that a command the
README shows cannot stop working unnoticed.

Every ``sh`` or ``python`` block carries a marker on the line above it:
``<!-- readme: quick -->`` (run here) or ``<!-- readme: slow, WHY -->`` (left out, e.g. a whole
build). A block without one is an error. Quick ``sh`` blocks run with bash (each command must
succeed), ``python`` blocks with Debian's interpreter and the package of the build
(``PYTHONPATH=build/python``, as the README says), both in a scratch folder where every entry of
the source tree stands as it is and ``build`` is the build folder given.

    scripts/readme_commands.py --build BUILD_DIR [--readme README.md ...]

Exit status 1, with the block and its output, when a quick block fails. The standard library is
all it needs.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARKER = re.compile(r"^<!-- readme: (quick|slow\b[^>]*) -->$")


def blocks(path):
    """(line, language, marker, text) of every fenced block of a command language."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    i = 0
    while i < len(lines):
        fence = re.match(r"^```(\w+)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        start, language = i, fence.group(1)
        i += 1
        body = []
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        i += 1
        if language not in ("sh", "python"):
            continue
        above = lines[start - 1].strip() if start > 0 else ""
        m = MARKER.match(above)
        out.append((start + 1, language, m.group(1) if m else None, "\n".join(body) + "\n"))
    return out


def scratch_tree(build, folder):
    """The source tree's entries as links in `folder`, `build` the build folder."""
    for name in os.listdir(ROOT):
        if name in (".git", "build") or name.startswith("build-"):
            continue
        os.symlink(os.path.join(ROOT, name), os.path.join(folder, name))
    os.symlink(os.path.abspath(build), os.path.join(folder, "build"))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/readme_commands.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder the commands use as build/")
    parser.add_argument("--readme", nargs="+", default=[os.path.join(ROOT, "README.md")],
                        help="the Markdown files whose blocks run (default: README.md)")
    opt = parser.parse_args(argv)
    found = []
    for path in opt.readme:
        blocks_here = blocks(path)
        unmarked = [line for line, _, marker, _ in blocks_here if marker is None]
        if unmarked:
            print(f"{path}: the blocks at lines {', '.join(map(str, unmarked))} have no "
                  "<!-- readme: quick --> or <!-- readme: slow, WHY --> above them")
            return 1
        found += [(f"{os.path.basename(path)}:{line}", *rest) for line, *rest in blocks_here]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="velmora-readme-") as folder:
        scratch_tree(opt.build, folder)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("PYTHONPATH", None)
        for line, language, marker, text in found:
            if marker != "quick":
                print(f"{line}: {language} block left out ({marker})")
                continue
            if language == "sh":
                command = ["bash", "-e", "-o", "pipefail", "-c", text]
            else:
                command = ["/usr/bin/python3", "-c", text]
                env_block = dict(env, PYTHONPATH=os.path.join(folder, "build", "python"))
            p = subprocess.run(command, cwd=folder, env=env if language == "sh" else env_block,
                               capture_output=True, text=True, timeout=300)
            if p.returncode != 0:
                failed += 1
                print(f"{line}: the {language} block failed (exit status {p.returncode}):\n{text}"
                      f"--- its output:\n{p.stdout}{p.stderr}")
            else:
                print(f"{line}: {language} block ran")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
