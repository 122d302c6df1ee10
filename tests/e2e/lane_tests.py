"""Lists the end-to-end test classes and the lane kind each one runs on, one
"module class kind" a line; tests/e2e/CMakeLists.txt makes one CTest test of
each at configure time:

    python3 lane_tests.py               every test_*.py beside this file
    python3 lane_tests.py test_foo.py   the ones named
"""

import glob
import importlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wg  # noqa: E402


def main(paths):
    for path in paths or sorted(glob.glob(os.path.join(HERE, 'test_*.py'))):
        name = os.path.splitext(os.path.basename(path))[0]
        for test_class, kind in wg.lane_tests(importlib.import_module(name)):
            print(name, test_class, kind)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
