#!/bin/sh
# ensure-packages.sh BUILD PACKAGE...
#
# Installs the Debian packages named that are missing, when run as root
# (apt-get update once per build folder first); otherwise prints the one
# apt-get line to run and fails. Callers take turns on a lock in the build
# folder for the check and the install together: apt refuses a second install
# while one runs, and make -j starts several package steps at once.
set -eu

build=$1
shift
mkdir -p "$build"
exec 9>"$build/.packages.lock"
flock 9

missing=""
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" != 0 ]; then
    echo "Missing packages. Run: sudo apt-get install -y$missing"
    exit 1
fi
echo "Installing:$missing"
if [ ! -f "$build/.apt-updated" ]; then
    apt-get update
    touch "$build/.apt-updated"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
