#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not in the style of .clang-format (clang-format 14,
# Debian's clang-format package). `clang-format -i FILE` puts a file right.
set -euo pipefail
top=${1:?usage: check_format.sh TREE}
cd "$top"
formatter=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is not installed" >&2; exit 1; }
git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' |
  xargs -0 -r -n 50 -P "$(nproc)" "$formatter" --style=file --dry-run -Werror
