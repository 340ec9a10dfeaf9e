"""Builds and installs the Python package velmora with the project's own CMake build:

    pip install --no-build-isolation .

Only Debian's setuptools (and wheel) are needed, no package index: CMake builds the extension
_velmora for this interpreter without the Qt parts (build files in build-python/), then its
install components put the package and the project's shared libraries it needs into the
package folder, so that the package stands alone.

With VELMORA_BUILD_DIR set to a configured build folder of the project (built for this
interpreter), that build is used as it is instead: only _velmora is brought up to date there.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "8")
        build_dir = os.environ.get("VELMORA_BUILD_DIR")
        if not build_dir:
            build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
            subprocess.check_call([
                "cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                "-DBALANCER_BUILD_GUI=OFF", "-DBALANCER_BUILD_APPS=OFF", "-DBALANCER_BUILD_TESTS=OFF",
                "-DBALANCER_BUILD_BENCHMARKS=OFF", "-DBALANCER_BUILD_PYTHON=ON",
                f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "_velmora", "-j", jobs])
        # The package as the build installs it, with the libraries beside the extension.
        with tempfile.TemporaryDirectory(prefix="velmora-install-") as prefix:
            for component in ("python", "python-libs"):
                subprocess.check_call(["cmake", "--install", build_dir, "--component", component,
                                       "--prefix", prefix])
            found = glob.glob(os.path.join(prefix, "**", "velmora", "_velmora*.so"), recursive=True)
            if len(found) != 1:
                raise RuntimeError(f"the build installed no extension _velmora under {prefix}")
            installed = os.path.dirname(found[0])
            os.makedirs(package_dir, exist_ok=True)
            for name in os.listdir(installed):
                shutil.copy2(os.path.join(installed, name), os.path.join(package_dir, name),
                             follow_symlinks=True)


os.makedirs(os.path.join(ROOT, "build-python"), exist_ok=True)
setup(
    name="velmora",
    version="1.0.0",
    description="Waist balance filter for robot motions: numpy API and batch balancing",
    package_dir={"": "python"},
    packages=["velmora"],
    ext_modules=[CMakeExtension("velmora._velmora")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
    python_requires=">=3.9",
    zip_safe=False,
)
