#!/usr/bin/env bash
# zorvak-cli as the compressor of the tools that drive one as PROG and PROG -d: GNU tar (-I and
# --use-compress-program, which adds -d to extract), bsdtar (which runs the program as given)
# and sort --compress-program. Each archive is created and extracted and compared byte for
# byte; a cut or damaged archive must make tar fail. A tool that is not installed is skipped
# (scripts/setup installs them); none at all: exit status 77.
#   tests/cli/pipelines_test.bash ZORVAK_CLI
set -uo pipefail
cli=$(realpath "$1") || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tools find the program by its name, as a user's PATH would.
mkdir "$work/bin"
ln -s "$cli" "$work/bin/zorvak-cli"
export PATH="$work/bin:$PATH"
cd "$work" || exit 1
failures=0 ran=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A tree with text, incompressible bytes, an empty file and a subdirectory.
mkdir -p tree/sub
for i in $(seq 1 3000); do echo "line $i of a file that tar will carry"; done >tree/text
head -c 200000 /dev/urandom >tree/random.bin
: >tree/sub/empty
printf 'x\n' >tree/sub/one

# tool | the program as the tool is given it | the name of the case
cases=(
  "tar-I|zorvak-cli -m lzhuf"
  "tar-I|zorvak-cli -m lzss"
  "tar-I|zorvak-cli"
  "tar-ucp|zorvak-cli -m lzhuf"
  "tar-ucp|zorvak-cli"
  "bsdtar|zorvak-cli -m lzhuf"
  "bsdtar|zorvak-cli -m lzss"
  "bsdtar|zorvak-cli"
)
create() { # tool program archive
  case "$1" in
    tar-I) tar -I "$2" -cf "$3" tree ;;
    tar-ucp) tar --use-compress-program="$2" -cf "$3" tree ;;
    bsdtar) bsdtar --use-compress-program "$2" -cf "$3" tree ;;
  esac
}
extract() { # tool program archive directory
  case "$1" in
    tar-I) tar -I "$2" -xf "$3" -C "$4" ;;
    tar-ucp) tar --use-compress-program="$2" -xf "$3" -C "$4" ;;
    # bsdtar runs the program as given: extraction names -d itself.
    bsdtar) bsdtar --use-compress-program "$2 -d" -xf "$3" -C "$4" ;;
  esac
}
for entry in "${cases[@]}"; do
  tool=${entry%%|*} program=${entry#*|}
  command -v "${tool%%-*}" >/dev/null || { echo "${tool%%-*} is not installed: $entry skipped"; continue; }
  ran=$((ran + 1))
  rm -rf out archive cut damaged && mkdir out
  if ! create "$tool" "$program" archive 2>log; then
    fail "$tool '$program' could not create: $(cat log)"
    continue
  fi
  if ! extract "$tool" "$program" archive out 2>log || ! diff -r tree out/tree >/dev/null; then
    fail "$tool '$program': the extracted tree differs: $(cat log)"
  fi
  # A cut archive: tar sees the child's failure and fails too, never a silent short tree.
  head -c $(($(stat -c %s archive) / 2)) archive >cut
  rm -rf out && mkdir out
  if extract "$tool" "$program" cut out 2>log; then
    fail "$tool '$program': a cut archive was extracted without a failure"
  fi
  # A damaged byte in the middle: the sealed container's checksums notice it.
  if [[ "$program" == zorvak-cli ]]; then
    cp archive damaged
    middle=$(($(stat -c %s archive) / 2))
    printf '\x5a' | dd of=damaged bs=1 seek="$middle" conv=notrunc status=none
    cmp -s archive damaged && printf '\xa5' | dd of=damaged bs=1 seek="$middle" conv=notrunc status=none
    rm -rf out && mkdir out
    if extract "$tool" "$program" damaged out 2>log; then
      fail "$tool '$program': a damaged archive was extracted without a failure"
    elif ! grep -q 'zorvak-cli: standard input' log; then
      fail "$tool '$program': no line names standard input: $(cat log)"
    fi
  fi
done

# sort runs its program without splitting words, for its temporary files: the default method.
if command -v sort >/dev/null; then
  ran=$((ran + 1))
  seq 1 200000 | shuf >numbers
  # A small buffer makes sort write (and compress) several temporary files.
  if ! sort --compress-program=zorvak-cli -S 64K -T "$work" numbers >sorted 2>log ||
    ! cmp -s sorted <(sort numbers); then
    fail "sort --compress-program=zorvak-cli: $(cat log)"
  fi
fi

((ran)) || exit 77
((failures)) && exit 1
echo "all $ran pipelines passed"
