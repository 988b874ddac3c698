"""Builds the package; HEXLANE_BUNDLE_LIBRARY names a built library to install
beside it (libhexlane.so.0 or hexlane.dll), which it then loads first."""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py


class BuildWithLibrary(build_py):
    def run(self) -> None:
        super().run()
        bundle = os.environ.get("HEXLANE_BUNDLE_LIBRARY")
        if bundle:
            name = "hexlane.dll" if bundle.lower().endswith(".dll") else "libhexlane.so.0"
            shutil.copyfile(bundle, os.path.join(self.build_lib, "hexlane", name))


setup(cmdclass={"build_py": BuildWithLibrary})
