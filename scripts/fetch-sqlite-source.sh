#!/usr/bin/env bash
# Fetches and unpacks Debian's sqlite3 source package into the folder given
# (build/sqlite3-source), once: later builds use what is there, offline. The
# Debian source tools need deb-src lines; as root, they are added beside the
# Debian archives' deb lines when missing.
set -euo pipefail
dest=$1
[ -f "$dest/ready" ] && exit 0
if ! apt-get source --print-uris sqlite3 >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fetch-sqlite-source: no deb-src lines for Debian's archive (run as root to add them)" >&2
    exit 1
  fi
  list=/etc/apt/sources.list.d/hexlane-deb-src.sources
  : >"$list.new"
  # deb822 files: every stanza of type deb again as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/deb-src/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$list.new"
  done
  # One-line lists.
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/hexlane-deb-src.list || true
  fi
  mv "$list.new" "$list"
  apt-get -o DPkg::Lock::Timeout=600 update >/dev/null
fi
rm -rf "$dest" && mkdir -p "$dest/download"
(cd "$dest/download" && apt-get source --download-only sqlite3 >/dev/null)
dsc=$(ls "$dest"/download/sqlite3_*.dsc | head -n1)
dpkg-source --no-check -x "$dsc" "$dest/src" >/dev/null
touch "$dest/ready"
