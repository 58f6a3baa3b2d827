#!/usr/bin/env python3
"""The include check on small trees: each way of breaking the rule fails it, a tree that keeps it passes."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes.py"

README = """# server

## Include rule

| Folder | May include |
|---|---|
| `main.cpp` | `app/` |
| `app` | `core/` |
| `core` | — |
"""


class IncludeCheckTest(unittest.TestCase):
    def run_check(self, files, readme=README):
        with tempfile.TemporaryDirectory() as root:
            server = pathlib.Path(root) / "server"
            for name, text in {"README.md": readme, **files}.items():
                path = server / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), "--root", root, "--table"], capture_output=True,
                                  text=True, check=False)
            return done.returncode, done.stdout, done.stderr

    GOOD = {
        "main.cpp": '#include "server/app/app.h"\n',
        "app/app.h": '#include "server/core/core.h"\n#include "server/app/other.h"\n#include <vector>\n',
        "core/core.h": "#pragma once\n",
    }

    def test_a_tree_that_keeps_the_rule_passes_and_its_edges_are_listed(self):
        code, out, err = self.run_check(self.GOOD)
        self.assertEqual(code, 0, err)
        self.assertIn("| `app` | `core/` |", out)
        self.assertIn("| `core` | — |", out)

    def test_each_break_of_the_rule_fails(self):
        cases = {
            "edge the table forbids": ({**self.GOOD, "core/core.h": '#include "server/app/app.h"\n'},
                                       README, "core/ may not include app/"),
            "include not rooted at server/": ({**self.GOOD, "app/app.cpp": '#include "app.h"\n'},
                                              README, "is not rooted at a server folder"),
            "folder without a row": ({**self.GOOD, "extra/x.h": "\n"}, README, "has no row for extra"),
            "row for a folder that is gone": (self.GOOD, README + "| `gone` | `core/` |\n",
                                              "names gone, which does not exist"),
            "no rule at all": (self.GOOD, "# server\n", "no table under a heading"),
        }
        for name, (files, readme, message) in cases.items():
            with self.subTest(name):
                code, _, err = self.run_check(files, readme)
                self.assertEqual(code, 1)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
