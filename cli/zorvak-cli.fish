# fish completion for zorvak-cli: commands, each command's own options, method names, report
# formats and files (coded files for decode and test, sealed files for list).

set -l commands encode decode test compare identify list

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
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a encode -d 'Encode each FILE with a method'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a decode -d 'Decode each coded FILE'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a test -d 'Decode to nowhere and say whether each FILE is sound'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a compare -d 'Run every method on one FILE side by side'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a identify -d 'Tell which method most likely made each FILE'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands; and test (count (commandline -opc)) -eq 1" -a list -d 'List the methods, or read sealed headers'
complete -c zorvak-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c zorvak-cli -l help -s h -d 'Show the help of the command'

# Files.
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode compare identify' -F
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
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare identify' -s p -l password-file -r -F -d 'The password of Add/Sub and XOR'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare' -s j -l jobs -x -a '1 2 4 8' -d 'Code N files at once'
complete -c zorvak-cli -n '__fish_seen_subcommand_from encode decode test compare identify' -s q -l quiet -d 'No progress line and no notes'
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
complete -c zorvak-cli -n '__fish_seen_subcommand_from list identify' -l format -x -a 'table json' -d 'The report format'

# The short form, as other compressors take it: zorvak-cli [-d|-z|-t|-l] [options] [FILE...],
# the first word an option rather than a command. Before any word, the options are offered too.
function __zorvak_cli_short
    set -l tokens (commandline -opc)
    test (count $tokens) -eq 1; and return 0
    string match -q -- '-*' $tokens[2]
end
# The kind of files the short form's last operation takes: coded, sealed or any.
function __zorvak_cli_short_kind
    set -l kind any
    for token in (commandline -opc)[2..-1]
        switch $token
            case --decompress --uncompress --test
                set kind coded
            case --list
                set kind sealed
            case --compress
                set kind any
            case '--*'
            case '-*'
                # Short options glued together; a value glued to -m, -o, -j, -p or -T is not one.
                string match -qr -- '^-[mojpT]' $token; and continue
                string match -qr -- '[dt]' $token; and set kind coded
                string match -qr -- 'l' $token; and set kind sealed
                string match -qr -- 'z' $token; and set kind any
        end
    end
    echo $kind
end
function __zorvak_cli_short_files
    set -l kind (__zorvak_cli_short_kind)
    if test $kind = any
        __fish_complete_path (commandline -ct)
    else
        __zorvak_cli_files $kind
    end
end
set -l short '__zorvak_cli_short'
complete -c zorvak-cli -n "$short; and test (count (commandline -opc)) -gt 1" -k -a '(__zorvak_cli_short_files)'
complete -c zorvak-cli -n $short -s d -l decompress -d 'Decode (the operation of -d)'
complete -c zorvak-cli -n $short -l uncompress -d 'Decode, as -d'
complete -c zorvak-cli -n $short -s z -l compress -d 'Encode (the default)'
complete -c zorvak-cli -n $short -s t -l test -d 'Decode to nowhere and say whether each FILE is sound'
complete -c zorvak-cli -n $short -s l -l list -d 'Read the headers of sealed files'
complete -c zorvak-cli -n $short -s m -l method -x -a '(__zorvak_cli_methods)' -d 'The method'
complete -c zorvak-cli -n $short -s c -l stdout -l to-stdout -d 'Write to standard output'
complete -c zorvak-cli -n $short -s o -l output -r -F -d 'Write the output to DEST'
complete -c zorvak-cli -n $short -s f -l force -d 'Replace existing outputs'
complete -c zorvak-cli -n $short -s k -l keep -d 'Keep the sources (the default)'
complete -c zorvak-cli -n $short -s q -l quiet -d 'No progress line and no notes'
complete -c zorvak-cli -n $short -s v -l verbose -d 'One line per file'
complete -c zorvak-cli -n $short -s T -l threads -x -a '0 1 2 4 8' -d 'Code one file on N threads'
complete -c zorvak-cli -n $short -s V -l version -d 'Show the version'
complete -c zorvak-cli -n $short -l best -d 'Accepted and ignored: the methods have no levels'
complete -c zorvak-cli -n $short -l fast -d 'Accepted and ignored: the methods have no levels'
