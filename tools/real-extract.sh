#!/usr/bin/env bash
# Prints the path of a real country extract for the navigation benchmark: Liechtenstein in 2013,
# from the test data of Debian's osm2pgsql source package. Fetched once with apt's own client
# (a private sources list and package lists, so the machine's apt set-up is left as it is) and
# kept under the user's cache folder. Prints nothing, with the reason on stderr, when it cannot.
set -uo pipefail
name=liechtenstein-2013-08-03.osm.pbf
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zevozid
if [ -s "$cache/$name" ]; then echo "$cache/$name"; exit 0; fi
work=$(mktemp -d) || exit 0
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/src" "$cache"
# The machine's own Debian sources, as source-package sources.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -nE 's/^deb[[:space:]]/deb-src /p' "$f" > "$work/parts/$(basename "$f")"
done
apt=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::State::Lists=$work/lists")
if ! apt-get "${apt[@]}" -qq update >/dev/null 2>&1; then
  echo "real extract: Debian's source package lists cannot be read; skipped" >&2; exit 0
fi
if ! (cd "$work/src" && apt-get "${apt[@]}" -qq source --download-only osm2pgsql >/dev/null 2>&1); then
  echo "real extract: osm2pgsql's source package cannot be fetched; skipped" >&2; exit 0
fi
tarball=$(ls "$work/src"/osm2pgsql_*.orig.tar.* 2>/dev/null | head -n1)
if [ -z "$tarball" ] || ! tar xf "$tarball" -C "$work" --wildcards --no-anchored "*/tests/data/$name" 2>/dev/null; then
  echo "real extract: osm2pgsql's source no longer holds $name; skipped" >&2; exit 0
fi
mv "$(find "$work" -name "$name" | head -n1)" "$cache/$name" && echo "$cache/$name"
