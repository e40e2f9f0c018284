#!/bin/sh
# Installs the R package from a copy of the checkout into a library folder.
#   tools/install-package.sh LIBRARY [MAKEVARS]
# MAKEVARS, when given, is a make fragment of compiler flags (for the
# sanitizer build); the copy keeps the source tree free of objects, and a
# lock lets one install run at a time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$1
flags=${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}
mkdir -p "$lib" "$root/build"
name=$(basename "$lib")
exec 9>"$root/build/install-$name.lock"
flock 9
copy="$root/build/pkg-$name/Mirelta"
rm -rf "$root/build/pkg-$name"
mkdir -p "$copy"
for f in DESCRIPTION NAMESPACE configure cleanup R src include man inst demo; do
  [ -e "$root/$f" ] && cp -R "$root/$f" "$copy/"
done
# Objects left in the checkout by a build in place (R CMD INSTALL .) would
# be copied with the sources, and their fresh copies would look newer than
# the sources to make: the copy is built from its sources alone.
find "$copy/src" \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -exec rm -f {} +
if [ -n "$flags" ]; then
  # An instrumented library loads only under its preloaded runtime.
  R_MAKEVARS_USER="$flags" R CMD INSTALL --no-multiarch --no-test-load \
    --library="$lib" "$copy"
else
  R CMD INSTALL --no-multiarch --library="$lib" "$copy"
fi
