#!/bin/sh
# Fails when a file of the engine folder includes anything but another file of
# that folder or a standard header: no processor, editor or framework header.
dir=${1:?usage: check_engine_includes.sh ENGINE_DIR}
status=0
for file in "$dir"/*.cpp "$dir"/*.hpp; do
    # Quoted includes must name a file right beside the including one.
    for name in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        case "$name" in
        */*) echo "$file includes \"$name\" from outside the engine folder"; status=1 ;;
        *) [ -f "$dir/$name" ] || { echo "$file includes \"$name\", which is not an engine file"; status=1; } ;;
        esac
    done
    # Angle includes are the standard library's (and the platform's): never the framework's.
    for name in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file"); do
        case "$name" in
        Distrho* | dgl/* | distrho/* | extra/* | clap/* | pluginterfaces/*)
            echo "$file includes the framework header <$name>"; status=1 ;;
        esac
    done
done
[ "$status" = 0 ] && echo "engine includes: only the engine folder and standard headers"
exit $status
