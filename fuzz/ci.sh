#!/usr/bin/env bash
# The continuous-integration fuzz step: a bounded run (150 seconds on up to
# four cores) that fails on any finding. Installs the compiler and its fuzzer
# runtime when they are missing and it may (as root on Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++-14 >/dev/null 2>&1 || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
  else
    echo "fuzz/ci.sh: clang++-14 with libFuzzer (libclang-rt-14-dev) is needed" >&2
    exit 1
  fi
fi

cores=$(nproc)
jobs=$(( cores < 4 ? cores : 4 ))
bash fuzz/run.sh "${BRINDLE_FUZZ_SECONDS:-150}" "$jobs"
