#!/usr/bin/env bash
# Runs a 32-bit x86 host program (the unit tests and benchmarks are built -m32, as the kernel is): directly where
# this kernel runs 32-bit programs (its 32-bit loader starts), else under QEMU's user-mode emulator.
#   tests/tools/run32.sh PROGRAM [ARGUMENT...]
set -euo pipefail
/lib/ld-linux.so.2 --version >/dev/null 2>&1 && exec "$@"
command -v qemu-i386 >/dev/null ||
    { echo "${0##*/}: no 32-bit programs here and no qemu-i386 (tools/install-deps.sh installs it)" >&2; exit 1; }
exec qemu-i386 "$@"
