# The Debian packages that the build, the tests and the checks use, and how
# to find the fuzzing compiler: one home for both, sourced by .ci/run,
# fuzz/ci.sh and fuzz/run.sh.
#
#   brindle_find_clang           prints the newest clang++ or clang++-N on PATH
#   brindle_fuzzer_links CXX     whether CXX links a libFuzzer target with the
#                                address and undefined-behaviour sanitizers
#   brindle_install_deps [fuzz]  installs what is missing (everything CI uses,
#                                or only what fuzzing needs), with one
#                                apt-get update, and none when nothing is

# Debian packages by the command each provides.
declare -A brindle_build_packages=([cmake]=cmake [g++]=g++ [make]=make)
declare -A brindle_check_packages=(
  [openmpt123]=openmpt123 [xmp]=xmp
  [sox]=sox [soxi]=sox [sndfile-info]=sndfile-programs [ffprobe]=ffmpeg [ffmpeg]=ffmpeg [pkg-config]=pkgconf
  [mandoc]=mandoc [groff]=groff-base [python3]=python3 [parallel]=parallel [sqlite3]=sqlite3
  [dpkg-deb]=dpkg [dpkg-shlibdeps]=dpkg-dev [lintian]=lintian [gzip]=gzip
)

brindle_find_clang() {
  local best="" best_version="" candidate version
  for candidate in $(compgen -c clang++ | grep -E '^clang\+\+(-[0-9]+)?$' | sort -u); do
    version=$("$candidate" -dumpversion 2>/dev/null) || continue
    if [ -z "$best" ] || [ "$(printf '%s\n' "$best_version" "$version" | sort -V | tail -n 1)" != "$best_version" ]; then
      best=$candidate
      best_version=$version
    fi
  done
  [ -n "$best" ] && echo "$best"
}

# Asking the compiler itself: a one-line fuzz target, compiled and linked as
# fuzz/CMakeLists.txt links the real one, finds its runtimes wherever this
# compiler version and architecture keep them.
brindle_fuzzer_links() {
  local probe status=0
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe/probe.cpp"
  "$1" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || status=1
  rm -rf "$probe"
  return "$status"
}

brindle_apt_updated=0
brindle_apt_install() {
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "missing Debian packages: $*; install them (as root: apt-get install $*)" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$brindle_apt_updated" -eq 0 ]; then
    apt-get update -qq
    brindle_apt_updated=1
  fi
  apt-get install -y -qq --no-install-recommends "$@"
}

brindle_install_deps() {
  local missing=() cmd cxx
  for cmd in "${!brindle_build_packages[@]}"; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("${brindle_build_packages[$cmd]}")
  done
  if [ "${1:-}" != fuzz ]; then
    for cmd in "${!brindle_check_packages[@]}"; do
      command -v "$cmd" >/dev/null 2>&1 || missing+=("${brindle_check_packages[$cmd]}")
    done
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
    # brindle-info's SHA-256 (nettle), found with pkg-config.
    [ -f /usr/include/nettle/sha2.h ] || missing+=(nettle-dev)
    # brindle-batch's catalogue (SQLite), found with pkg-config.
    [ -f /usr/include/sqlite3.h ] || missing+=(libsqlite3-dev)
    # brindle-as --convert reads audio files with libsndfile and resamples
    # them with libsoxr; the interop tests read WAVE files with libsndfile
    # too, and modules with libxmp (which also reads the assembler's
    # modules, tests/interop/xmp_reading.cpp).
    [ -f /usr/include/sndfile.h ] || missing+=(libsndfile1-dev)
    [ -f /usr/include/soxr.h ] || missing+=(libsoxr-dev)
    [ -f /usr/include/xmp.h ] || missing+=(libxmp-dev)
  fi
  # The fuzzing compiler: the newest clang on PATH, or Debian's default one
  # with its runtimes.
  cxx=$(brindle_find_clang) || missing+=(clang libclang-rt-dev)
  brindle_apt_install $(printf '%s\n' "${missing[@]}" | sort -u)

  # A clang without its libFuzzer runtime: the runtime package of its version.
  cxx=$(brindle_find_clang) || { echo "no clang++ on PATH after installing clang" >&2; return 1; }
  if ! brindle_fuzzer_links "$cxx"; then
    brindle_apt_install "libclang-rt-$("$cxx" -dumpversion | cut -d. -f1)-dev"
    brindle_fuzzer_links "$cxx" || { echo "$cxx links no libFuzzer target even with its runtime package" >&2; return 1; }
  fi
}
