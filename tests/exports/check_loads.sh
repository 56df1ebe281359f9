#!/usr/bin/env bash
# Checks what a shipped binary loads, from a copy of the application bundle in a new folder, so
# that the bundle is shown to run from anywhere:
#   - every library it needs is found, and each of ours (libZevozid*, libVisitor*) inside the copy;
#   - no library it loads has a name matching <forbidden-libraries> (an ERE; empty: any);
#   - none of our libraries it loads defines a symbol matching <forbidden-symbols> (an ERE on the
#     demangled names; empty: any), which catches header-only libraries that ldd cannot show.
# Usage: check_loads.sh <bundle> <binary, relative to the bundle> <forbidden-libraries> <forbidden-symbols>
set -euo pipefail
bundle=$1 binary=$2 forbidden_libs=$3 forbidden_syms=$4

work=$(mktemp -d -p "$PWD" loads.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Hard links where the file system allows them: the copy is a folder of its own either way.
cp -al "$bundle" "$work/app" 2>/dev/null || cp -a "$bundle" "$work/app"
copy=$(realpath "$work/app")

listing=$(ldd "$copy/$binary")
failed=0
while IFS= read -r line; do
  name=$(printf '%s\n' "$line" | awk '{print $1}')
  path=$(printf '%s\n' "$line" | awk '$2 == "=>" {print $3}')
  case "$line" in *"not found"*)
    echo "not found: $name"; failed=1; continue ;;
  esac
  if [ -n "$forbidden_libs" ] && printf '%s\n' "$name" | grep -Eiq -- "$forbidden_libs"; then
    echo "forbidden library: $name"; failed=1
  fi
  case "$name" in libZevozid*|libVisitor*)
    real=$(realpath "$path")
    case "$real" in "$copy"/*) ;; *)
      echo "found outside the bundle: $name => $real"; failed=1; continue ;;
    esac
    if [ -n "$forbidden_syms" ]; then
      stray=$(nm -C --defined-only "$real" | cut -d' ' -f3- | grep -E -- "$forbidden_syms" | head -n 3 || true)
      if [ -n "$stray" ]; then
        echo "forbidden symbols in $name:"; printf '%s\n' "$stray"; failed=1
      fi
    fi
    ;;
  esac
done <<<"$listing"

# The binary itself, when it is one of ours.
if [ -n "$forbidden_syms" ]; then
  stray=$(nm -C --defined-only "$copy/$binary" | cut -d' ' -f3- | grep -E -- "$forbidden_syms" | head -n 3 || true)
  if [ -n "$stray" ]; then
    echo "forbidden symbols in $(basename "$binary"):"; printf '%s\n' "$stray"; failed=1
  fi
fi

if [ "$failed" = 1 ]; then
  echo "$binary loads what it must not (ldd of the copy):"
  printf '%s\n' "$listing"
  exit 1
fi
echo "$binary: $(printf '%s\n' "$listing" | wc -l) libraries, all found, none forbidden"
