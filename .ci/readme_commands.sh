# The README's two set-up commands, read from the README itself so that what
# CI runs is what a reader pastes: the indented lines that start with
# "cmake --preset default", in their order.
#
#   brindle_readme_command 1   prints the first (build brindle, list the demo)
#   brindle_readme_command 2   prints the second (build all, run the tests)
brindle_readme_command() {
  grep -E '^    cmake --preset default ' README.md | sed -n "${1}p" | sed 's/^    //'
}

# The README's guide-modules command, the indented line that runs the
# guide_modules target: it builds the companion programs and writes the
# guides' modules into out/guide/.
brindle_readme_guide_command() {
  grep -E '^    cmake --build --preset default --target guide_modules ' README.md | sed 's/^    //'
}
