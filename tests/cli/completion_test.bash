#!/usr/bin/env bash
# zorvak-cli's completion for bash, fish or zsh, run as the shell runs it: each case is a
# command line with the cursor at its end, and the words offered (directories without their
# slash, "--option=value" as its value). bash runs the cases once on its own and once under
# bash-completion's _init_completion, when that is installed; zsh runs them in a terminal of its
# own (zpty), recording what the completion adds. A shell that is not installed is skipped
# (exit status 77).
#   tests/cli/completion_test.bash bash|fish|zsh COMPLETION_FILE ZORVAK_CLI
set -uo pipefail
shell="$1"
completion=$(realpath "$2") && cli=$(realpath "$3") || exit 1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v "$shell" >/dev/null; then
  echo "$shell is not installed: skipped (scripts/setup installs it)"
  exit 77
fi
if ! "$shell" -n "$completion"; then
  echo "FAILED: $shell finds $completion malformed"
  exit 1
fi
failures=0

work=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$work" "$scratch"' EXIT
cd "$work" || exit 1
mkdir sub
touch notes.txt a.lzss b.zvk c.hex "d e.rle1"

# The words offered, one a line.
offered_bash() {
  local line="$1" word="" c i
  # COMP_WORDS as bash splits the line: a word ends at a blank, and "=" is a word of its own.
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c="${line:i:1}"
    if [[ "$c" == " " ]]; then
      [[ -n "$word" ]] && COMP_WORDS+=("$word")
      word=""
    elif [[ "$c" == "=" ]]; then
      [[ -n "$word" ]] && COMP_WORDS+=("$word")
      COMP_WORDS+=("=")
      word=""
    else
      word+="$c"
    fi
  done
  if [[ -n "$word" || "$line" == *" " ]]; then COMP_WORDS+=("$word"); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _zorvak_cli zorvak-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}

offered_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completion" "$1" | cut -f1
}

offered_zsh() {
  zsh -f "$here/completion_zpty.zsh" "$completion" "$scratch" "$1"
}

# The words offered for LINE: sorted, on one line.
offered() {
  local entry
  "offered_$shell" "$1" | while IFS= read -r entry; do
    [[ "$entry" == --*=?* ]] && entry="${entry#*=}"
    [[ "$entry" == ?*/ ]] && entry="${entry%/}"
    [[ -n "${entry// /}" ]] && printf '%s\n' "$entry"
  done | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}

# LINE, then "is" and the exact words, or "has" / "lacks" and words that must (not) be there.
check() {
  local mode="$1" line="$2" how="$3"
  shift 3
  local got
  got=$(offered "$line")
  case "$how" in
    is)
      if [[ "$got" != "$*" ]]; then
        echo "FAILED ($mode) '$line': offered [$got], expected [$*]"
        failures=$((failures + 1))
      fi ;;
    has | lacks)
      local want
      for want in "$@"; do
        local present=0
        [[ " $got " == *" $want "* ]] && present=1
        if [[ "$how" == has && $present == 0 ]] || [[ "$how" == lacks && $present == 1 ]]; then
          echo "FAILED ($mode) '$line': offered [$got], which $([[ $how == has ]] && echo lacks || echo has) $want"
          failures=$((failures + 1))
        fi
      done ;;
  esac
}

# The aliases zorvak-cli knows: the column before the three yes/no columns of `list`.
aliases=$("$cli" list | awk '$NF ~ /^(yes|no)$/ { print $(NF - 3) }' | LC_ALL=C sort | tr '\n' ' ' |
  sed 's/ $//')

run_cases() {
  local mode="$1" trace=--trace=
  [[ $shell == zsh ]] && trace=--trace  # zsh puts the "=" in when the option is taken
  check "$mode" "zorvak-cli " has compare decode encode identify list test
  check "$mode" "zorvak-cli -" has --help --version
  check "$mode" "zorvak-cli de" is decode
  # Each command offers its own options.
  check "$mode" "zorvak-cli encode --" has --seal $trace --rm --method --output --stdout
  check "$mode" "zorvak-cli decode --" has --keep-partial --rm --output --method
  check "$mode" "zorvak-cli decode --" lacks --seal $trace
  check "$mode" "zorvak-cli decode --" has --recursive --format
  check "$mode" "zorvak-cli test -" has --recursive --format
  check "$mode" "zorvak-cli test -" has --method --password-file --jobs --quiet --verbose
  check "$mode" "zorvak-cli test -" lacks --seal $trace --force --keep --rm --output --stdout
  check "$mode" "zorvak-cli compare -" has --format --jobs --password-file --quiet --help
  check "$mode" "zorvak-cli compare -" lacks --method --output --seal $trace --verbose
  check "$mode" "zorvak-cli list -" has --format --help
  check "$mode" "zorvak-cli list -" lacks --method --jobs --quiet --seal
  # --trace takes its value glued, and only encode has it.
  check "$mode" "zorvak-cli encode --tr" is $trace
  check "$mode" "zorvak-cli decode --tr" is
  check "$mode" "zorvak-cli encode --trace=no" is notes.txt
  check "$mode" "zorvak-cli encode --trace=" has notes.txt a.lzss sub
  # Values of options, apart and glued.
  check "$mode" "zorvak-cli encode -m " is "$aliases"
  check "$mode" "zorvak-cli encode -m lz" is lzari lzhuf lzss lzw
  check "$mode" "zorvak-cli decode --method=rl" has rle1 rle2
  check "$mode" "zorvak-cli decode --method=rl" lacks lzss
  check "$mode" "zorvak-cli compare --format " is csv json jsonl table
  check "$mode" "zorvak-cli compare --format=j" has json jsonl
  check "$mode" "zorvak-cli compare --format=j" lacks csv table
  check "$mode" "zorvak-cli list --format " is json table
  check "$mode" "zorvak-cli identify --format " is json table
  check "$mode" "zorvak-cli identify -" lacks --method --output --seal
  check "$mode" "zorvak-cli identify " is "a.lzss b.zvk c.hex d e.rle1 notes.txt sub"
  check "$mode" "zorvak-cli test --format " is json jsonl
  check "$mode" "zorvak-cli encode -o no" is notes.txt
  check "$mode" "zorvak-cli encode --password-file=no" is notes.txt
  # Files: any for encode and compare; coded ones for decode and test; sealed ones for list.
  check "$mode" "zorvak-cli encode " is "a.lzss b.zvk c.hex d e.rle1 notes.txt sub"
  check "$mode" "zorvak-cli compare n" is notes.txt
  check "$mode" "zorvak-cli decode " is "a.lzss b.zvk c.hex d e.rle1 sub"
  check "$mode" "zorvak-cli test -q " is "a.lzss b.zvk c.hex d e.rle1 sub"
  check "$mode" "zorvak-cli list " is b.zvk sub
  check "$mode" "zorvak-cli list --format json " is b.zvk sub
  # With nothing that fits, any file.
  check "$mode" "zorvak-cli decode no" is notes.txt
  # The short form: options in the first place, the operation choosing the files.
  check "$mode" "zorvak-cli -" has --help --version --decompress --stdout --keep --test --list
  check "$mode" "zorvak-cli -d " is "a.lzss b.zvk c.hex d e.rle1 sub"
  check "$mode" "zorvak-cli -k " is "a.lzss b.zvk c.hex d e.rle1 notes.txt sub"
  check "$mode" "zorvak-cli -l " is b.zvk sub
  check "$mode" "zorvak-cli -dc -m " is "$aliases"
  # After -- every word is a file.
  check "$mode" "zorvak-cli encode -m lzss -- no" is notes.txt
}

if [[ $shell == bash ]]; then
  # shellcheck source=/dev/null
  source "$completion"
  run_cases bash
  if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    # shellcheck source=/dev/null
    source /usr/share/bash-completion/bash_completion
    source "$completion"
    run_cases bash-completion
  else
    echo "bash-completion is not installed: the cases ran without it only"
  fi
else
  run_cases "$shell"
fi

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every case offered what it should"
