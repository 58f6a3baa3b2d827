#!/usr/bin/env bash
# Runs clang-tidy-19 with the checked-in .clang-tidy over the project's C++ sources of a configured build folder.
# Usage: scripts/run-clang-tidy.sh <build folder> [--changed [REV]]
#   Every translation unit of server/, tests/, bench/ and fuzz/ in the folder's compile_commands.json; with
#   --changed only those changed since REV (default: main) and those that include a changed header (from the
#   build's dependency records, so build the folder first).
# Fails when any check reports; the findings are printed, the whole output is in <build folder>/clang-tidy.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/run-clang-tidy.sh <build folder> [--changed [REV]]}
shift
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure $build first" >&2; exit 2; }
changed=()
if [ "${1:-}" = "--changed" ]; then
    base=${2:-main}
    mapfile -t changed < <(git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h')
    [ "${#changed[@]}" -gt 0 ] || { echo "clang-tidy: no C++ file changed since $base"; exit 0; }
fi

# Our own translation units (the generated web files and third-party code stay out), narrowed to the changed ones.
mapfile -t units < <(python3 - "$build" "$PWD" "${changed[@]}" <<'PY'
import json, os, re, subprocess, sys
build, root, changed = sys.argv[1], sys.argv[2], set(sys.argv[3:])
units = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    relative = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])), root)
    # Debian's rapidjson 1.1 (the JSON benchmark's floor) assigns to a const member in a template that GCC never
    # instantiates and Clang 19 refuses to parse, so that one benchmark is left to the compiler's warnings.
    if relative == os.path.join("bench", "bench_json.cpp"):
        continue
    if relative.split(os.sep)[0] in ("server", "tests", "bench", "fuzz"):
        output = entry.get("output") or re.search(r"-o (\S+)", entry["command"]).group(1)
        units.setdefault(relative, output)
if changed:
    headers = {path for path in changed if path.endswith(".h")}
    selected = {unit for unit in units if unit in changed}
    if headers:
        deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
        current = None
        for line in deps.splitlines():
            if line and not line.startswith(" "):
                current = line.split(":")[0]
            elif current:
                dependency = os.path.relpath(os.path.realpath(os.path.join(build, line.strip())), root)
                if dependency in headers:
                    selected.update(unit for unit, output in units.items() if output == current)
    units = {unit: units[unit] for unit in selected}
print("\n".join(sorted(units)))
PY
)
[ "${#units[@]}" -gt 0 ] && [ -n "${units[0]}" ] || { echo "clang-tidy: nothing to check"; exit 0; }

jobs=${TIDY_JOBS:-$(nproc)}
echo "clang-tidy: ${#units[@]} files, $jobs jobs"
status=0
# libstdc++ 12's stable_sort calls get_temporary_buffer, which Clang 19 reports as deprecated in C++23 from inside
# the system header; GCC's -Werror build still reports deprecated calls of our own.
run-clang-tidy-19 -quiet -p "$build" -j "$jobs" -extra-arg=-Wno-deprecated-declarations "${units[@]/#/$PWD/}" \
    >"$build/clang-tidy.log" 2>&1 || status=$?
grep -E '^/.*: (warning|error): ' "$build/clang-tidy.log" | sort -u || true
exit "$status"
