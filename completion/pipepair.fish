# fish completion for pipepair
#
# pipepair program1 [arg ...] [< in_file] | program2 [arg ...] [> out_file]
#
# program1 and program2 complete as commands and their arguments as those
# commands' own completion would; the operators are offered where the grammar
# allows them (fish escapes them as it inserts them: \< \| \>); in_file and
# out_file complete as files. The options complete as the one argument.

function __pipepair_complete
    # The words before the cursor, the shell's quoting taken off.
    set -l tokens (commandline -opc)
    set -l state program1
    set -l start 2
    for i in (seq 2 (count $tokens))
        set -l word $tokens[$i]
        switch $state
            case program1
                set state args1
            case args1
                switch $word
                    case '<'
                        set state in_file
                    case '|'
                        set state program2
                end
            case in_file
                set state pipe
            case pipe
                if test "$word" = '|'
                    set state program2
                else
                    set state done
                end
            case program2
                set state args2
                set start $i
            case args2
                if test "$word" = '>'
                    set state out_file
                end
            case out_file
                set state done
        end
    end

    set -l current (commandline -ct)
    if test (count $tokens) -eq 1; and string match -q -- '-*' $current
        printf '%s\n' --help -h --version
        return
    end
    switch $state
        case program1 args1 args2
            # The program's own completion, as if its name began the line.
            complete -C (string join ' ' -- (string escape -- $tokens[$start..-1]) $current)
        case program2
            complete -C "$current"
    end
    switch $state
        case args1
            printf '%s\n' '<' '|'
        case pipe
            echo '|'
        case args2
            echo '>'
        case in_file out_file
            __fish_complete_path $current
    end
end

complete -c pipepair -f -a '(__pipepair_complete)'
