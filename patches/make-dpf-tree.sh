#!/bin/sh
# make-dpf-tree.sh SOURCE TARGET
#
# Makes TARGET a copy of the framework tree SOURCE with our patches
# (patches/dpf/*.patch, in name order) applied: symbolic links for every
# file, real copies of the files a patch changes. SOURCE stays untouched.
# A stamp in TARGET names the framework version and the patches' checksums;
# while it matches, nothing is redone. When a patch does not apply, TARGET
# is left alone and the script fails naming the patch and the version.
set -eu

source_dir=$1
target_dir=$2
patch_dir=$(cd "$(dirname "$0")/dpf" && pwd)

if [ "$(realpath -m "$source_dir")" = "$(realpath -m "$target_dir")" ]; then
    echo "error: the patched tree cannot be the framework's own folder $source_dir" >&2
    exit 1
fi

version=$(dpkg-query -W -f='${Version}' dpf-source 2>/dev/null || echo unknown)
stamp=$( (echo "$source_dir $version"; cd "$patch_dir" && sha256sum ./*.patch) )
if [ -f "$target_dir/.patched" ] && [ "$(cat "$target_dir/.patched")" = "$stamp" ]; then
    exit 0
fi

work="$target_dir.new.$$"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

(cd "$source_dir" && find . -type d) | while read -r d; do mkdir -p "$work/$d"; done
(cd "$source_dir" && find . ! -type d) | while read -r f; do ln -s "$source_dir/${f#./}" "$work/$f"; done

for p in "$patch_dir"/*.patch; do
    name=$(basename "$p")
    for f in $(sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$p"); do
        if [ -L "$work/$f" ]; then
            rm "$work/$f"
            cp "$source_dir/$f" "$work/$f"
        fi
    done
    if ! patch -d "$work" -p1 --forward --batch --silent --no-backup-if-mismatch -r - < "$p" >/dev/null 2>&1; then
        echo "error: patch $name does not apply to dpf-source $version (in $source_dir)" >&2
        exit 1
    fi
done

echo "$stamp" > "$work/.patched"
rm -rf "$target_dir"
mv "$work" "$target_dir"
trap - EXIT
echo "Patched framework tree: $target_dir (dpf-source $version, $(ls "$patch_dir"/*.patch | wc -l) patches)"
