"""Builds and installs the Python package velmora with the project's own CMake build:

    pip install --no-build-isolation .

Only Debian's setuptools (and wheel) are needed, no package index: CMake builds the extension
_velmora for this interpreter without the Qt parts, and the host's shared libraries go into
the package beside it. Build files land in build-python/.
"""
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "8")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
            "-DBALANCER_BUILD_GUI=OFF", "-DBALANCER_BUILD_APPS=OFF", "-DBALANCER_BUILD_TESTS=OFF",
            "-DBALANCER_BUILD_BENCHMARKS=OFF", "-DBALANCER_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DBALANCER_PYTHON_BUNDLE_LIBS=ON",
            f"-DBALANCER_PYTHON_INSTALL_DIR={os.path.dirname(package_dir)}"])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "_velmora", "-j", jobs])
        subprocess.check_call(["cmake", "--install", build_dir, "--component", "python"])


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
