#!/usr/bin/env bash
# Lists the C++ files of the tree that differ from .clang-format and fails when there is one.
# Usage: scripts/check-format.sh [file...]   (no file: every tracked *.h and *.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.h' '*.cpp'); fi
drifting=()
for file in "${files[@]}"; do
    clang-format-19 --dry-run -Werror --style=file "$file" >/dev/null 2>&1 || drifting+=("$file")
done
if [ "${#drifting[@]}" -gt 0 ]; then
    printf '%s\n' "${drifting[@]}"
    echo "format: ${#drifting[@]} of ${#files[@]} files differ from .clang-format (clang-format-19 -i <file> fixes one)" >&2
    exit 1
fi
echo "format: ${#files[@]} files match .clang-format"
