#!/usr/bin/env bash
# With every listed package installed, scripts/install-deps must not call apt at all: stand-in
# apt-get and sudo record any call, and the run must leave them unused.
set -euo pipefail
source_dir="$1"
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$fake" > "$fake/$tool"
  chmod +x "$fake/$tool"
done
PATH="$fake:$PATH" "$source_dir/scripts/install-deps"
if [[ -s "$fake/calls" ]]; then
  echo "install-deps called apt although everything is installed:"
  cat "$fake/calls"
  exit 1
fi
echo "no apt call"
