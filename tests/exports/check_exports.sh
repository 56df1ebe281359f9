#!/usr/bin/env bash
# Fails when a shipped shared library exports a symbol that is not its own interface: every
# defined dynamic symbol must start with one of the allowed (demangled) prefixes.
# Usage: check_exports.sh <library> <prefix>...
set -euo pipefail
lib=$1
shift
symbols=$(nm -D -C --defined-only "$lib" | cut -d' ' -f3-)
[ -n "$symbols" ] || { echo "$lib exports nothing"; exit 1; }
stray=$(printf '%s\n' "$symbols" | while IFS= read -r name; do
  ok=0
  for prefix in "$@"; do
    for form in "" "typeinfo for " "typeinfo name for " "vtable for " "VTT for " \
                "non-virtual thunk to " "virtual thunk to " "guard variable for "; do
      case "$name" in "$form$prefix"*) ok=1; break 2 ;; esac
    done
  done
  [ "$ok" = 1 ] || printf '%s\n' "$name"
done)
if [ -n "$stray" ]; then
  echo "$lib exports symbols that are not its interface:"
  printf '%s\n' "$stray" | head -n 20
  exit 1
fi
echo "$lib: $(printf '%s\n' "$symbols" | wc -l) symbols, all its own"
