"""The include check itself, on small folders written for each case: which
rooms it finds on a circle, and what it says about them."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_circles  # noqa: E402

# (name, files, rooms on circles as sorted groups)
CASES = [
    ('a file and its header are one room',
     {'a.cpp': '#include "a.h"\n', 'a.h': '#include <windows.h>\n'}, []),
    ('a chain leaning downwards',
     {'top.cpp': '#include "top.h"\n#include "mid.h"\n', 'top.h': '',
      'mid.cpp': '#include "mid.h"\n#include "low.h"\n', 'mid.h': '',
      'low.cpp': '#include "low.h"\n', 'low.h': ''}, []),
    ('two rooms through their sources',
     {'a.cpp': '#include "b.h"\n', 'a.h': '', 'b.cpp': '#include "a.h"\n', 'b.h': ''},
     [['a', 'b']]),
    ('two rooms through a header',
     {'a.h': '#include "b.h"\n', 'b.cpp': '#include "a.h"\n', 'b.h': ''},
     [['a', 'b']]),
    ('three rooms round, a fourth below them',
     {'a.cpp': '#include "b.h"\n', 'b.cpp': '#include "c.h"\n#include "d.h"\n',
      'c.cpp': '  #  include "a.h"\n', 'a.h': '', 'b.h': '', 'c.h': '', 'd.h': ''},
     [['a', 'b', 'c']]),
    ('two separate circles',
     {'a.cpp': '#include "b.h"\n', 'b.cpp': '#include "a.h"\n', 'a.h': '', 'b.h': '',
      'x.cpp': '#include "y.h"\n', 'y.cpp': '#include "x.h"\n', 'x.h': '', 'y.h': ''},
     [['a', 'b'], ['x', 'y']]),
    ('headers from elsewhere and system headers are no rooms',
     {'a.cpp': '#include "resource.h"\n#include <b.h>\n', 'a.h': '',
      'b.cpp': '#include "a.h"\n', 'b.h': ''}, []),
    ('an include in a comment line that is not an include line',
     {'a.cpp': '// #include "b.h" once did\n', 'a.h': '', 'b.cpp': '#include "a.h"\n', 'b.h': ''},
     []),
]


def write(folder, files):
    for name, text in files.items():
        with open(os.path.join(folder, name), 'w') as f:
            f.write(text)


def run(folder, *flags):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = include_circles.main(list(flags) + [folder])
    return code, out.getvalue()


class IncludeCircles(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write(folder, files)
                self.assertEqual(expected, include_circles.circles(include_circles.read_leans(folder)))
                code, out = run(folder)
                self.assertEqual(1 if expected else 0, code, out)
                for group in expected:
                    self.assertIn('circle of %d rooms: %s' % (len(group), ', '.join(group)), out)

    def test_says_which_lines_close_the_circle(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, {'a.cpp': '#include "a.h"\n\n#include "b.h"\n', 'a.h': '',
                           'b.h': '#include "a.h"\n'})
            code, out = run(folder)
        self.assertEqual(1, code)
        self.assertEqual(['circle of 2 rooms: a, b', '  round: a -> b -> a',
                          '  a.cpp:3 includes "b.h"', '  b.h:1 includes "a.h"'],
                         out.splitlines())

    def test_order_from_the_bottom(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, {'top.cpp': '#include "mid.h"\n#include "low.h"\n',
                           'mid.h': '#include "low.h"\n', 'low.h': ''})
            code, out = run(folder, '--order')
        self.assertEqual(0, code)
        self.assertEqual(['low', 'mid', 'top'], [l.split()[0] for l in out.splitlines()])


if __name__ == '__main__':
    unittest.main()
