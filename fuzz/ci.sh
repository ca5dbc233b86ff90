#!/usr/bin/env bash
# The continuous-integration fuzz step: a bounded run (150 seconds on up to
# four cores) that fails on any finding. Installs clang and its fuzzer
# runtime when they are missing and it may (as root on Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/deps.sh
brindle_install_deps fuzz

cores=$(nproc)
jobs=$(( cores < 4 ? cores : 4 ))
BRINDLE_WERROR=ON bash fuzz/run.sh "${BRINDLE_FUZZ_SECONDS:-150}" "$jobs"
