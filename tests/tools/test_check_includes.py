"""tools/check_includes: the tree keeps every folder's rule, and a breach of each kind fails."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "tools", "check_includes")


def check(root: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckIncludesTest(unittest.TestCase):
    def test_the_tree_keeps_the_rules(self) -> None:
        done = check(ROOT)
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_each_kind_of_breach_fails(self) -> None:
        files = {
            # (folder/file, line, breach or None)
            ("stats/a.cpp", '#include "run/report.h"', "stats/ may not include run/report.h"),
            ("stats/b.h", '#include "base/errors.h"', None),
            ("run/c.h", "#include <QString>", "run/ may not include QString (QtCore)"),
            ("png/d.cpp", "#include <QImage>", None),
            ("png/e.cpp", "#include <QtWidgets/QLabel>",
             "png/ may not include QtWidgets/QLabel (QtWidgets)"),
            ("cli/f.cpp", '#include "platform/filename.h"', None),
            ("cli/g.cpp", '#include "platform/gauge.h"', "cli/ may not include platform/gauge.h"),
            ("cli/h.cpp", "#include <QWidget>", "cli/ may not include QWidget (QtWidgets)"),
            ("platform/i.cpp", '#include "ui/main_window.h"',
             "platform/ may not include ui/main_window.h"),
            ("python/j.cpp", '#include "platform/filename.h"',
             "python/ may not include platform/filename.h"),
            ("app/k.cpp", '#include "cli/cli.h"', None),
            ("session/l.cpp", "#include <QObject>", "session/ may not include QObject (QtCore)"),
            ("run/m.cpp", '#include "session/background_task.h"',
             "run/ may not include session/background_task.h"),
            ("ui/n.cpp", '#include "session/run_controller.h"', None),
        }
        with tempfile.TemporaryDirectory() as root:
            for name, line, _ in files:
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write("// a file\n" + line + "\n")
            done = check(root)
        self.assertEqual(done.returncode, 1)
        expected = sorted(f"{name}:2: {breach}" for name, _, breach in files if breach)
        self.assertEqual(sorted(done.stdout.splitlines()), expected)


if __name__ == "__main__":
    unittest.main()
