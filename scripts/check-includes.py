#!/usr/bin/env python3
"""Checks the include rule of server/README.md against the code.

The README's table "Folder | May include" is the rule. Every `#include "server/<folder>/..."` in a server file is
an edge from the file's folder to <folder>; an edge the table does not allow fails the check, and so does a folder
the table leaves out, a table row for a folder that does not exist, and a quoted include that is not rooted at
"server/" (it would hide its edge).

    python3 scripts/check-includes.py          # check; prints each broken edge with the file and line
    python3 scripts/check-includes.py --table  # also prints the edges the code has, folder by folder
    python3 scripts/check-includes.py --root DIR  # another checkout (the check's own test uses small trees)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
if "--root" in sys.argv[1:-1]:
    ROOT = pathlib.Path(sys.argv[sys.argv.index("--root") + 1]).resolve()
SERVER = ROOT / "server"
README = SERVER / "README.md"
TOP = "main.cpp"  # the program itself, the one file directly in server/

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|(.*)\|\s*$")
NAME = re.compile(r"`([^`]+)`")


def folder_name(text):
    return text.strip().rstrip("/")


def read_rule():
    """{folder: allowed folders} from the table under the heading "Include rule"."""
    rule = {}
    in_section = False
    for line in README.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            in_section = line.lstrip("#").strip().lower() == "include rule"
            continue
        match = ROW.match(line) if in_section else None
        if match:
            rule[folder_name(match.group(1))] = {folder_name(name) for name in NAME.findall(match.group(2))}
    return rule


def source_folder(path):
    relative = path.relative_to(SERVER)
    return TOP if len(relative.parts) == 1 else relative.parts[0]


def main():
    rule = read_rule()
    problems = []
    if not rule:
        problems.append(f"{README.relative_to(ROOT)}: no table under a heading \"Include rule\"")
    edges = {}
    folders = {TOP} | {entry.name for entry in SERVER.iterdir() if entry.is_dir()}
    for path in sorted(SERVER.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        source = source_folder(path)
        edges.setdefault(source, set())
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            where = f"{path.relative_to(ROOT)}:{number}"
            target = match.group(1).split("/")
            if target[0] != "server" or len(target) < 3:
                problems.append(f"{where}: \"{match.group(1)}\" is not rooted at a server folder")
                continue
            if target[1] == source:
                continue
            edges[source].add(target[1])
            if source in rule and target[1] not in rule[source]:
                problems.append(f"{where}: {source}/ may not include {target[1]}/ (\"{match.group(1)}\")")
    for folder in sorted(folders - set(rule)):
        problems.append(f"{README.relative_to(ROOT)}: the include rule has no row for {folder}")
    for folder in sorted(set(rule) - folders):
        problems.append(f"{README.relative_to(ROOT)}: the include rule names {folder}, which does not exist")

    if "--table" in sys.argv[1:]:
        print("| Folder | Includes |\n|---|---|")
        for source in sorted(edges, key=lambda name: (name != TOP, name)):
            print(f"| `{source}` | {', '.join(f'`{name}/`' for name in sorted(edges[source])) or '—'} |")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"include rule: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
