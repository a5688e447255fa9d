# fish completion for zorvak-cli: commands, each command's own options, method names, report
# formats and files (coded files for decode and test, sealed files for list).

set -l commands encode decode test compare list

# The files that fit the command first, with directories to walk into; any file when none fits.
function __zorvak_cli_files --argument-names kind
    set -l token (commandline -ct)
    set -l pattern '\.zvk$'
    if test "$kind" = coded
        set pattern '\.(zvk|arith|dmc|huffman|lzari|lzhuf|lzss|lzw|rle1|rle2|splay|addsub|invert|xor|hex|nibble|uu|xx)$'
    end
    set -l fitting
    set -l others
    for path in $token*
        if test -d $path
            set -a fitting $path/
        else if string match -qr -- $pattern $path
            set -a fitting $path
        else
            set -a others $path
        end
    end
    if test (count $fitting) -gt 0
        printf '%s\n' $fitting
    else
        printf '%s\n' $others
    end
end

function __zorvak_cli_methods
    printf '%s\t%s\n' arith Arithmetic dmc DMC huffman Huffman lzari LZARI lzhuf LZHUF lzss LZSS \
        lzw LZW rle1 'RLE Method 1' rle2 'RLE Method 2' splay Splay addsub Add/Sub invert Invert \
        xor XOR hex Hex nibble Nibble-Byte uu UUEncode xx XXEncode
end

complete -c zorvak-cli -f
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -a encode -d 'Encode each FILE with a method'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -a decode -d 'Decode each coded FILE'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -a test -d 'Decode to nowhere and say whether each FILE is sound'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -a compare -d 'Run every method on one FILE side by side'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the methods, or read sealed headers'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c zorvak-cli -l help -s h -d 'Show the help of the command'

# Files.
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode compare' -F
complete -c zorvak-cli -n '__fish_seen_subcommand_from decode test' -k -a '(__zorvak_cli_files coded)'
complete -c zorvak-cli -n '__fish_seen_subcommand_from list' -k -a '(__zorvak_cli_files sealed)'

# Options, each for the commands that take it.
set -l coding '__fish_seen_subcommand_from encode decode'
set -l any_coding '__fish_seen_subcommand_from encode decode test'
complete -c zorvak-cli -n $any_coding -s m -l method -x -a '(__zorvak_cli_methods)' -d 'The method'
complete -c zorvak-cli -n $coding -s o -l output -r -F -d 'Write the output to DEST'
complete -c zorvak-cli -n $coding -s c -l stdout -d 'Write to standard output'
complete -c zorvak-cli -n $coding -s f -l force -d 'Replace existing outputs'
complete -c zorvak-cli -n $coding -s k -l keep -d 'Keep the sources (the default)'
complete -c zorvak-cli -n $coding -l rm -d 'Remove each source once its output is complete'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare' -s p -l password-file -r -F -d 'The password of Add/Sub and XOR'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare' -s j -l jobs -x -a '1 2 4 8' -d 'Code N files at once'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare' -s q -l quiet -d 'No progress line and no notes'
complete -c zorvak-cli -n $any_coding -s v -l verbose -d 'One line per file'
complete -c zorvak-cli -n $any_coding -s r -l recursive -d 'Code the files under each directory'
complete -c zorvak-cli -n $any_coding -l format -x -a 'json jsonl' -d 'One JSON record a file'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode' -l seal -d 'Wrap the coded stream in a sealed container'
# --trace takes its value glued to it: --trace=FILE.
function __zorvak_cli_trace_files
    set -l token (string replace -- --trace= '' (commandline -ct))
    for path in $token*
        test -d $path; and set path $path/
        echo -- --trace=$path
    end
end
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode; and string match -q -- "-*" (commandline -ct); and not string match -q -- "--trace=*" (commandline -ct)' -a --trace= -d "Write the Huffman encoder's trace lines to FILE"
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode; and string match -q -- "--trace=*" (commandline -ct)' -a '(__zorvak_cli_trace_files)'
complete -c zorvak-cli -n '__fish_seen_subcommand_from decode' -l keep-partial -d 'On a decoding fault, keep what was decoded'
complete -c zorvak-cli -n '__fish_seen_subcommand_from compare' -l format -x -a 'table csv json jsonl' -d 'The report format'
complete -c zorvak-cli -n '__fish_seen_subcommand_from list' -l format -x -a 'table json' -d 'The report format'
