#!/usr/bin/env bash
# Sets up what is missing, builds Velmora with warnings as errors, makes its data and runs every test:
# first the plain build, then a clang build under AddressSanitizer and UndefinedBehaviorSanitizer that
# runs the whole suite again, with a minute of fuzzing for each reader of user-replaceable files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

echo "== build"
VELMORA_CMAKE_ARGS="-DVELMORA_WERROR=ON" "$root/scripts/setup.sh"
echo "== data"
"$root/scripts/data.sh"
echo "== tests"
(cd "$root/build" && ctest --output-on-failure --timeout 900 -j "$jobs")

echo "== sanitizer build"
CC=clang CXX=clang++ VELMORA_BUILD_DIR="$root/build-sanitize" \
  VELMORA_CMAKE_ARGS="-DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON" "$root/scripts/setup.sh"
echo "== tests under sanitizers"
# intercept_tls_get_addr=0: clang 14's runtime records a thread's dynamic TLS blocks by looking for an
# old glibc block header before them; glibc 2.36 has none, and a block that starts 16 bytes past a page
# boundary (about one run in 90 of velmora-capture, with the thread-locals the GL driver's libraries
# keep) yields a garbage range that crashes the leak check ("Tracer caught signal 11"). Without it
# those blocks are not scanned as such; they are heap blocks of their own, reached through the DTV.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 1800 -j "$jobs")
