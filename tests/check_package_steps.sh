#!/bin/sh
# check_package_steps.sh ROOT
#
# Every package step of ROOT's Makefile at once under make -j8 must succeed:
# with stand-ins first on PATH for apt-get (it holds the package lock for a
# second, and a second caller meanwhile fails as apt does), dpkg-query (every
# package missing) and id (root), two steps that ran at the same time would
# show as a failed install. Nothing is really installed.
set -eu

root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat > "$work/bin/apt-get" <<STANDIN
#!/bin/sh
if ! mkdir "$work/lock" 2>/dev/null; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by another apt-get" >&2
    exit 100
fi
echo "\$1" >> "$work/calls"
sleep 1
rmdir "$work/lock"
STANDIN
cat > "$work/bin/dpkg-query" <<'STANDIN'
#!/bin/sh
echo "dpkg-query: no packages found matching $*" >&2
exit 1
STANDIN
printf '#!/bin/sh\necho 0\n' > "$work/bin/id"
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-query" "$work/bin/id"

# A make of its own, not a child of the make that may be running the tests.
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$work/bin:$PATH" \
    make -C "$root" -j8 BUILD="$work/build" deps windows-deps test-deps windows-test-deps bench-deps \
    > "$work/output" 2>&1; then
    cat "$work/output"
    echo "FAIL: the package steps did not all succeed under make -j8"
    exit 1
fi

installs=$(grep -c '^install$' "$work/calls" || true)
updates=$(grep -c '^update$' "$work/calls" || true)
if [ "$installs" -ne 5 ] || [ "$updates" -ne 1 ]; then
    cat "$work/output"
    echo "FAIL: expected 5 installs after 1 update, got $installs installs and $updates updates"
    exit 1
fi
echo "package steps: 5 installs after 1 update, one at a time"
