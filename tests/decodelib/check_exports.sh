#!/usr/bin/env bash
# What a shared library shows the dynamic loader.
#   check_exports.sh kobrel LIBRARY   exactly the decode library's interface and
#                                     its tarvel_log, and the rules below
#   check_exports.sh own LIBRARY      only the rules below
# Rules: its tarvel_log is protected in a library marked for indirect
# external access (no program can take a copy of it), and no dynamic
# relocation names a symbol the library defines. They are what lets a
# program load libkobrel.so and libravlin.so together: a library whose
# references to its own symbols go through the loader would be bound to
# the first tarvel_log in the process, maybe the other's.
set -euo pipefail
mode=$1
lib=$2
fail=0

defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [[ -z "$defined" ]]; then
  echo "$lib: no exported symbol at all" >&2
  exit 1
fi

if [[ $mode == kobrel ]]; then
  required=(
    'CreateDecodeLib' 'DestroyDecodeLib' 'tarvel_log'
    'CKobrel::CKobrel(_EMWINBitProcessorStruct*)' 'CKobrel::~CKobrel()'
    'CKobrel::Start()' 'CKobrel::Stop()' 'CKobrel::isDemodConnected()'
    'CKobrel::getNumReceivedSoftSyms()' 'vtable for CKobrel')
  demangled=$(printf '%s\n' "$defined" | c++filt)
  while IFS= read -r sym; do
    case "$sym" in
      CreateDecodeLib | DestroyDecodeLib | tarvel_log) ;;
      'CKobrel::'* | 'vtable for CKobrel' | 'typeinfo for CKobrel' | 'typeinfo name for CKobrel') ;;
      *) echo "$lib exports $sym" >&2; fail=1 ;;
    esac
  done <<<"$demangled"
  for sym in "${required[@]}"; do
    if ! grep -qxF -- "$sym" <<<"$demangled"; then
      echo "$lib does not export $sym" >&2
      fail=1
    fi
  done
  # The two functions have C linkage: their names are not mangled.
  for sym in CreateDecodeLib DestroyDecodeLib; do
    grep -qxF "$sym" <<<"$defined" || { echo "$sym is not a C name in $lib" >&2; fail=1; }
  done
fi

# Its tarvel_log is protected (its own references bind to it) in a library
# that no program may copy data from.
if ! readelf -W --dyn-syms "$lib" | awk '$8 == "tarvel_log"' | grep -q PROTECTED; then
  echo "$lib: tarvel_log is not protected" >&2
  fail=1
fi
if ! readelf -n "$lib" | grep -q '1_needed: indirect external access'; then
  echo "$lib is not marked for indirect external access" >&2
  fail=1
fi

# Dynamic relocations that name one of the library's own symbols: the loader
# would bind them to the first definition in the process, maybe another's.
named=$(readelf -rW "$lib" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ {print $5}' | sed 's/@.*//' | sort -u)
own=$(comm -12 <(printf '%s\n' "$defined") <(printf '%s\n' "$named"))
if [[ -n "$own" ]]; then
  echo "$lib binds its own symbols through the loader:" >&2
  printf '%s\n' "$own" | c++filt >&2
  fail=1
fi

exit $fail
