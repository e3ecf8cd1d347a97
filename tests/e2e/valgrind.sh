#!/usr/bin/env bash
# The demo on a 2 s track under valgrind's memcheck: no invalid read or write, no use of uninitialised
# memory, nothing definitely lost, exit status 0. Process-lifetime objects (the production, its scene,
# the photo stack in the driver) stay reachable or, for the driver's aligned blocks, "possibly lost",
# which is not an error here. The GL driver stays loaded until exit (KEEPGLDRIVER), so its memory is
# not taken for lost when SDL unloads it.
source "$(dirname "$0")/lib.sh"
make_data 2
start_x 320x180
# Only the driver keeper is preloaded: the swap watcher would load into valgrind's launcher too and
# clear LD_PRELOAD there before the demo starts. The other end-to-end tests count the frames.
velmora_preload=$KEEPGLDRIVER
velmora_wrapper=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite
  --errors-for-leak-kinds=definite --num-callers=30 --suppressions="$SOURCE_DIR/tests/sanitizers/valgrind.supp")
# Mesa asks memcheck to check what it writes to its shader disk cache, and some of the bytes it writes
# when it links the star-trail program are undefined inside the driver (the reports stop in
# glLinkProgram): they show only where the cache does not hold the program yet, a fresh machine. With
# the cache off the run is the same on every machine.
start_velmora MESA_SHADER_CACHE_DISABLE=true
finish_velmora 600
# The demo and any process it forks each end with a summary; every one must be clean.
summary=$(grep -E 'ERROR SUMMARY' "$work/stderr" || true)
[[ $status -eq 0 ]] || fail "exit status $status under valgrind: $summary"
[[ -n $summary ]] || fail "no valgrind summary"
if grep -E 'ERROR SUMMARY' "$work/stderr" | grep -v -q ' 0 errors from 0 contexts'; then
  fail "valgrind: $summary"
fi
echo "PASS: exit 0;" $summary
grep -E 'definitely lost|indirectly lost|possibly lost|still reachable' "$work/stderr" | sed 's/^==[0-9]*==  */  /'
