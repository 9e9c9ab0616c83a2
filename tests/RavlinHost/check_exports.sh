#!/bin/sh
# check_exports.sh LIBRAVLIN HOST...
# libravlin.so exports exactly the members of CEMWINDemod and the log object
# tarvel_log; each host program (wendrake, the host tests) takes every one of
# them from the library: it defines no CEMWINDemod member and no tarvel_log of
# its own, and it does use the library's CEMWINDemod.
set -eu
lib=$1
shift
fail=0

exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | c++filt | sort -u)
if [ -z "$exported" ]; then
  echo "FAIL: $lib exports nothing"
  exit 1
fi

# Anything but the object's members and the log is a leak of internals.
others=$(printf '%s\n' "$exported" | grep -v '^CEMWINDemod::' | grep -vx 'tarvel_log' || true)
if [ -n "$others" ]; then
  echo "FAIL: $lib exports more than CEMWINDemod and tarvel_log:"
  printf '  %s\n' $others
  fail=1
fi

members=$(printf '%s\n' "$exported" | sed -n 's/^CEMWINDemod::\([^(]*\)(.*/\1/p' | sort -u | tr '\n' ' ')
expected=$(printf '%s\n' CEMWINDemod '~CEMWINDemod' 'operator=' LoadConfigFromRegistry \
  SaveConfigToRegistry SelectDemodFormat Start EnableLogging Stop ReInit GetStatus \
  GetDebugStatus Configure ThreadOwner ClearStatus Version | sort -u | tr '\n' ' ')
if [ "$members" != "$expected" ]; then
  echo "FAIL: exported members differ"
  echo "  exported: $members"
  echo "  expected: $expected"
  fail=1
fi
if ! printf '%s\n' "$exported" | grep -qx 'tarvel_log'; then
  echo "FAIL: $lib does not export tarvel_log"
  fail=1
fi

for host in "$@"; do
  own=$(nm --defined-only "$host" | c++filt | grep -E ' CEMWINDemod::| tarvel_log$' || true)
  if [ -n "$own" ]; then
    echo "FAIL: $host defines what only the library may:"
    printf '%s\n' "$own" | sed 's/^/  /'
    fail=1
  fi
  if ! nm -u "$host" | c++filt | grep -q ' CEMWINDemod::CEMWINDemod()'; then
    echo "FAIL: $host does not take CEMWINDemod from the library"
    fail=1
  fi
done

if [ $fail -eq 0 ]; then
  echo "libravlin.so exports: $members tarvel_log"
fi
exit $fail
