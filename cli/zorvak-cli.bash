# bash completion for zorvak-cli: commands, options, method names and files.
_zorvak_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD - 1]}"
    cword=$COMP_CWORD
  fi
  local commands="encode decode test compare list"
  local options="-m --method -o --output -c --stdout -f --force -k --keep --rm -q --quiet
    -v --verbose -p --password-file -j --jobs --seal --keep-partial --trace -h --help"
  if [[ "${COMP_WORDS[1]}" == compare ]]; then
    options="-j --jobs --format -p --password-file -q --quiet -h --help"
  fi
  local formats="table csv json jsonl"

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local methods
  methods=$("${COMP_WORDS[0]}" list 2>/dev/null | awk 'NR > 1 && $0 !~ /^ *[0-9]+  --/ { print substr($0, 27, 8) }')
  case "$prev" in
    -m | --method)
      COMPREPLY=($(compgen -W "$methods" -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W "$formats" -- "$cur"))
      return ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
      return ;;
    -o | --output | -p | --password-file | --trace)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  case "$cur" in
    --format=*)
      COMPREPLY=($(compgen -W "$formats" -- "${cur#--format=}"))
      return ;;
    --method=*)
      COMPREPLY=($(compgen -W "$methods" -- "${cur#--method=}"))
      return ;;
    -*)
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      return ;;
  esac
  local command="${COMP_WORDS[1]}"
  if [[ "$command" == decode || "$command" == test ]]; then
    # Coded files first: those with a method's suffix or .zvk, and directories.
    local suffixes
    suffixes=$(tr '\n' '|' <<<"$methods" | tr -d ' ' | sed 's/|$//')
    COMPREPLY=($(compgen -f -X "!*.@(zvk|$suffixes)" -- "$cur") $(compgen -d -- "$cur"))
    ((${#COMPREPLY[@]} == 0)) && COMPREPLY=($(compgen -f -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -o bashdefault -F _zorvak_cli zorvak-cli
