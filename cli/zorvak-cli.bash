# bash completion for zorvak-cli: commands, each command's own options, method names, report
# formats and files (coded files for decode and test, sealed files for list).

# The words of the line up to the cursor, with "--option=value" kept as one word whether or
# not bash-completion is installed: sets cur, prev, words and cword.
_zorvak_cli_words() {
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return 1
    return 0
  fi
  words=()
  local i word
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    # bash splits at "=": glue "--option", "=" and "value" back together.
    if ((${#words[@]} > 1)) && [[ "$word" == "=" || "${words[-1]}" == *= ]] &&
      [[ "${words[-1]}" == -* ]]; then
      words[-1]+="$word"
    else
      words+=("$word")
    fi
  done
  cword=$((${#words[@]} - 1))
  cur="${words[cword]}"
  prev="${words[cword - 1]}"
}

_zorvak_cli() {
  local cur prev words cword
  _zorvak_cli_words || return

  local commands="encode decode test compare identify list"
  local methods="arith dmc huffman lzari lzhuf lzss lzw rle1 rle2 splay addsub invert xor hex
    nibble uu xx"
  # The short form, as other compressors take it: zorvak-cli [-d|-z|-t|-l] [options] [FILE...].
  local short="-d --decompress --uncompress -z --compress -t --test -l --list -m --method
    -o --output -c --stdout --to-stdout -f --force -k --keep --rm -p --password-file -j --jobs
    -T --threads --seal --keep-partial -r --recursive --format -q --quiet -v --verbose -h --help
    -V --version --best --fast"
  if ((cword == 1)); then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$short" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local command="${words[1]}" options formats="" files=any
  if [[ "$command" == -* ]]; then
    # The operation is the last -d, -z, -t or -l, alone or among other short options.
    command=short
    local i
    for ((i = 1; i < cword; i++)); do
      case "${words[i]}" in
        --decompress | --uncompress | --test) files=coded ;;
        --list) files=sealed ;;
        --compress) files=any ;;
        --*) ;;
        -*[dt]*) [[ "${words[i]}" != -[mojpT]* ]] && files=coded ;;
        -*l*) [[ "${words[i]}" != -[mojpT]* ]] && files=sealed ;;
        -*z*) [[ "${words[i]}" != -[mojpT]* ]] && files=any ;;
      esac
    done
  fi
  case "$command" in
    short)
      options="$short"
      formats="table json jsonl" ;;
    encode)
      options="-m --method -o --output -c --stdout -f --force -k --keep --rm -p --password-file
        -j --jobs --seal --trace= -r --recursive --format -q --quiet -v --verbose -h --help"
      formats="json jsonl" ;;
    decode)
      options="-m --method -o --output -c --stdout -f --force -k --keep --rm -p --password-file
        -j --jobs --keep-partial -r --recursive --format -q --quiet -v --verbose -h --help"
      formats="json jsonl"
      files=coded ;;
    test)
      options="-m --method -p --password-file -j --jobs -r --recursive --format -q --quiet -v
        --verbose -h --help"
      formats="json jsonl"
      files=coded ;;
    compare)
      options="-j --jobs --format -p --password-file -q --quiet -h --help"
      formats="table csv json jsonl" ;;
    identify)
      options="--format -p --password-file -q --quiet -h --help"
      formats="table json" ;;
    list)
      options="--format -h --help"
      formats="table json"
      files=sealed ;;
    *) return ;;
  esac

  # After "--" every word is a file.
  local i only_files=""
  for ((i = 2; i < cword; i++)); do [[ "${words[i]}" == -- ]] && only_files=1; done

  if [[ -z "$only_files" ]]; then
    # The value of the option before, or of "--option=" in this word.
    local option="$prev" value="$cur"
    if [[ "$cur" == --*=* ]]; then
      option="${cur%%=*}"
      value="${cur#*=}"
    elif [[ "$prev" != -* || "$prev" == --*=* || " $options " != *" $prev "* ]]; then
      option=""
    fi
    case "$option" in
      -m | --method)
        COMPREPLY=($(compgen -W "$methods" -- "$value"))
        return ;;
      --format)
        COMPREPLY=($(compgen -W "$formats" -- "$value"))
        return ;;
      -j | --jobs)
        COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$value"))
        return ;;
      -o | --output | -p | --password-file)
        COMPREPLY=($(compgen -f -- "$value"))
        return ;;
      --trace)
        # Only the glued form takes a value: --trace=FILE.
        if [[ "$cur" == --trace=* ]]; then COMPREPLY=($(compgen -f -- "$value")); fi
        return ;;
    esac
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      # "--trace=" waits for its value on the same word.
      if [[ ${#COMPREPLY[@]} == 1 && "${COMPREPLY[0]}" == *= ]]; then
        compopt -o nospace 2>/dev/null
      fi
      return
    fi
  fi

  local pattern="" suffixes
  suffixes=$(printf '%s|' $methods)
  case "$files" in
    coded) pattern="!*.@(zvk|${suffixes%|})" ;;
    sealed) pattern="!*.zvk" ;;
  esac
  if [[ -z "$pattern" ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  # The files that fit first, and directories to walk into; any file when none fits.
  local IFS=$'\n'
  COMPREPLY=($(shopt -s extglob; compgen -f -X "$pattern" -- "$cur") $(compgen -d -- "$cur"))
  ((${#COMPREPLY[@]} == 0)) && COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _zorvak_cli zorvak-cli
