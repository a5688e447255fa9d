#compdef zorvak-cli
# zsh completion for zorvak-cli: commands, each command's own options, method names, report
# formats and files (coded files for decode and test, sealed files for list). Installed as
# _zorvak-cli in a directory of $fpath.

_zorvak_cli_methods() {
  local -a methods
  methods=(
    'arith:Arithmetic' 'dmc:DMC' 'huffman:Huffman' 'lzari:LZARI' 'lzhuf:LZHUF' 'lzss:LZSS'
    'lzw:LZW' 'rle1:RLE Method 1' 'rle2:RLE Method 2' 'splay:Splay' 'addsub:Add/Sub'
    'invert:Invert' 'xor:XOR' 'hex:Hex' 'nibble:Nibble-Byte' 'uu:UUEncode' 'xx:XXEncode'
  )
  _describe -t methods 'method' methods
}

# Coded files: a method's suffix or .zvk; any file when none is there.
_zorvak_cli_coded_files() {
  _files -g '*.(zvk|arith|dmc|huffman|lzari|lzhuf|lzss|lzw|rle1|rle2|splay|addsub|invert|xor|hex|nibble|uu|xx)(-.)' ||
    _files
}

# The short form, as other compressors take it: zorvak-cli [-d|-z|-t|-l] [options] [FILE...];
# the files offered follow the last operation given.
_zorvak_cli_short() {
  local kind=any word
  for word in $words[2,CURRENT-1]; do
    case $word in
      --decompress|--uncompress|--test) kind=coded ;;
      --list) kind=sealed ;;
      --compress) kind=any ;;
      --*|-[mojpT]*) ;;
      -*[dt]*) kind=coded ;;
      -*l*) kind=sealed ;;
      -*z*) kind=any ;;
    esac
  done
  local files='*:file:_files'
  [[ $kind == coded ]] && files='*:coded file:_zorvak_cli_coded_files'
  [[ $kind == sealed ]] && files='*:sealed file:_files -g "*.zvk(-.)"'
  _arguments -s -S \
    '(-z --compress -t --test -l --list)'{-d,--decompress,--uncompress}'[decode]' \
    '(-d --decompress --uncompress -t --test -l --list)'{-z,--compress}'[encode (the default)]' \
    '(-d --decompress --uncompress -z --compress -l --list)'{-t,--test}'[decode to nowhere and say whether each FILE is sound]' \
    '(-d --decompress --uncompress -z --compress -t --test)'{-l,--list}'[read the headers of sealed files]' \
    '(-m --method)'{-m+,--method=}'[the method: alias, list text or index]:method:_zorvak_cli_methods' \
    '(-o --output -c --stdout --to-stdout)'{-o+,--output=}'[write the output to DEST]:output file:_files' \
    '(-o --output -c --stdout --to-stdout)'{-c,--stdout,--to-stdout}'[write to standard output]' \
    '(-f --force)'{-f,--force}'[replace existing outputs]' \
    '(-k --keep)'{-k,--keep}'[keep the sources (the default)]' \
    '(-q --quiet -v --verbose)'{-q,--quiet}'[no progress line and no notes]' \
    '(-q --quiet -v --verbose)'{-v,--verbose}'[one line per file]' \
    '(-T --threads)'{-T+,--threads=}'[code one file on N threads]:count:(0 1 2 4 8)' \
    '(-j --jobs)'{-j+,--jobs=}'[code N at once]:count:(1 2 4 8)' \
    '(-p --password-file)'{-p+,--password-file=}'[the password of Add/Sub and XOR]:password file:_files' \
    '--best[accepted and ignored: the methods have no levels]' \
    '--fast[accepted and ignored: the methods have no levels]' \
    '(- *)'{-h,--help}'[show the help]' \
    '(- *)'{-V,--version}'[show the version]' \
    $files
}

_zorvak_cli() {
  if [[ $words[2] == -* ]] && { ((CURRENT > 2)) || [[ $PREFIX == -* ]] }; then
    _zorvak_cli_short
    return
  fi
  local curcontext="$curcontext" state line ret=1
  local -a commands
  commands=(
    'encode:encode each FILE with a method'
    'decode:decode each coded FILE'
    'test:decode to nowhere and say whether each FILE is sound'
    'compare:run every method on one FILE side by side'
    'identify:tell which method most likely made each FILE'
    'list:list the methods, or read the headers of sealed files'
  )
  _arguments -C \
    '(- :)'{-h,--help}'[show the help]' \
    '(- :)'{-V,--version}'[show the version]' \
    '1:command:->command' \
    '*::argument:->argument' && ret=0

  case $state in
    command)
      _describe -t commands 'zorvak-cli command' commands && ret=0
      ;;
    argument)
      curcontext="${curcontext%:*:*}:zorvak-cli-$words[1]:"
      local -a method output keep password jobs quiet verbose help recursive records
      method=('(-m --method)'{-m+,--method=}'[the method: alias, list text or index]:method:_zorvak_cli_methods')
      output=(
        '(-o --output -c --stdout)'{-o+,--output=}'[write the output to DEST]:output file:_files'
        '(-o --output -c --stdout --rm)'{-c,--stdout}'[write to standard output]'
        '(-f --force)'{-f,--force}'[replace existing outputs]'
      )
      keep=(
        '(-k --keep --rm)'{-k,--keep}'[keep the sources (the default)]'
        '(-k --keep -c --stdout)--rm[remove each source once its output is complete]'
      )
      password=('(-p --password-file)'{-p+,--password-file=}'[the password of Add/Sub and XOR]:password file:_files')
      jobs=('(-j --jobs)'{-j+,--jobs=}'[code N at once]:count:(1 2 4 8)')
      quiet=('(-q --quiet -v --verbose)'{-q,--quiet}'[no progress line and no notes]')
      verbose=('(-q --quiet -v --verbose)'{-v,--verbose}'[one line per file]')
      help=('(- *)'{-h,--help}'[show the help of the command]')
      recursive=('(-r --recursive)'{-r,--recursive}'[code the files under each directory]')
      records=('--format=[one JSON record a file on standard output]:format:(json jsonl)')
      case $words[1] in
        encode)
          _arguments -s -S $method $output $keep $password $jobs $quiet $verbose $help \
            $recursive $records \
            '--seal[wrap the coded stream in a sealed container]' \
            "--trace=-[write the Huffman encoder's trace lines to FILE]:trace file:_files" \
            '*:file:_files' && ret=0
          ;;
        decode)
          _arguments -s -S $method $output $keep $password $jobs $quiet $verbose $help \
            $recursive $records \
            '--keep-partial[on a decoding fault, keep what was decoded]' \
            '*:coded file:_zorvak_cli_coded_files' && ret=0
          ;;
        test)
          _arguments -s -S $method $password $jobs $quiet $verbose $help $recursive $records \
            '*:coded file:_zorvak_cli_coded_files' && ret=0
          ;;
        compare)
          _arguments -s -S $password $jobs $help \
            '(-q --quiet)'{-q,--quiet}'[no progress line]' \
            '--format=[the report format]:format:(table csv json jsonl)' \
            '1:file:_files' && ret=0
          ;;
        identify)
          _arguments -s -S $password $help \
            '(-q --quiet)'{-q,--quiet}'[no progress line]' \
            '--format=[the report format]:format:(table json)' \
            '*:file:_files' && ret=0
          ;;
        list)
          _arguments -s -S $help \
            '--format=[the report format]:format:(table json)' \
            '*:sealed file:_files -g "*.zvk(-.)"' && ret=0
          ;;
      esac
      ;;
  esac
  return ret
}

_zorvak_cli "$@"
