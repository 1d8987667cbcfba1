#!/usr/bin/env python3
"""The include-rule checker on a small tree that breaks each of its rules once."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "tools", "check_rooms.py")
FIXTURE = os.path.join(HERE, "..", "fixtures", "rooms")


def run_checker(folder, *arguments):
    return subprocess.run([sys.executable, CHECKER, *arguments], cwd=folder, capture_output=True, text=True,
                          timeout=120)


class CheckRooms(unittest.TestCase):
    def test_each_broken_rule_is_named_at_its_line_and_the_run_fails(self):
        run = run_checker(FIXTURE, "--rules", "rooms.ini", "src")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(
            run.stdout.splitlines(),
            [
                "rooms.ini: low lists gone.hpp as public, but there is no such file",
                "src/stray.cpp:1: the file is in no room of the table",
                "src/high/b.cpp:2: low/inner.hpp is not one of low's public headers",
                "src/high/d.cpp:1: high may not include high/own (high/own/c.hpp)",
                "src/low/up.cpp:2: low may not include high (high/b.hpp)",
                "rooms include each other in a cycle: high -> low -> high",
                "  src/high/b.cpp:2: high -> low (low/inner.hpp)",
                "  src/low/up.cpp:2: low -> high (high/b.hpp)",
                "6 include rule(s) broken; the rooms and their rules are in rooms.ini",
            ],
        )

    def test_a_table_that_uses_an_unknown_room_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "src"))
            with open(os.path.join(folder, "src", "rooms.ini"), "w", encoding="utf-8") as table:
                table.write("[low]\nuses = nowhere\n")
            run = run_checker(folder, "src")
        self.assertEqual(run.returncode, 2)
        self.assertIn("[low] uses nowhere, which is no room of the table", run.stderr)


if __name__ == "__main__":
    unittest.main()
