# bash completion for pipepair                             -*- shell-script -*-
#
# pipepair program1 [arg ...] [< in_file] | program2 [arg ...] [> out_file]
#
# program1 and program2 complete as commands and their arguments as those
# commands' own completion would; the operators are offered where the grammar
# allows them, quoted so that the shell hands them over; in_file and out_file
# complete as files. The options complete as the one argument; a command's
# name completes as a program the tool can run, never as a shell builtin,
# keyword, alias or function.

# The operators that may come at this point, as this shell must write them.
# With filename quoting on, readline quotes the bare character itself.
_pipepair_offer()
{
    local operator candidate
    for operator in "$@"; do
        if [[ $_pipepair_quoting == on ]]; then
            candidate=$operator
        else
            candidate="'$operator'"
        fi
        [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done
}

# Drops the candidates for a command's name that name no program: the
# tool runs files, found by a path or on PATH, not what only the shell knows.
_pipepair_programs_only()
{
    local candidate kept=()
    for candidate in "${COMPREPLY[@]}"; do
        if [[ $candidate == */* || -d $candidate ]] || type -P -- "$candidate" >/dev/null; then
            kept+=("$candidate")
        fi
    done
    COMPREPLY=("${kept[@]}")
}

_pipepair()
{
    local cur prev words cword
    _init_completion -n '<>|' || return

    if ((cword == 1)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help -h --version' -- "$cur"))
        return
    fi

    # Follow the grammar over the words before the cursor. An operator is a
    # whole word that the shell hands over as one character: quoted or
    # escaped. Nothing is evaluated.
    local state=program1 start=1 i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
            \'?\' | \"?\") word=${word:1:1} ;;
            \\?) word=${word:1} ;;
            '<' | '|' | '>') word="" ;;
        esac
        case $state in
            program1) state=args1 ;;
            args1)
                case $word in
                    '<') state=in_file ;;
                    '|') state=program2 ;;
                esac
                ;;
            in_file) state=pipe ;;
            pipe) [[ $word == '|' ]] && state=program2 || state=done ;;
            program2) state=args2 start=$i ;;
            args2) [[ $word == '>' ]] && state=out_file ;;
            out_file) state=done ;;
            done) ;;
        esac
    done
    [[ $state == program2 ]] && start=$cword

    local _pipepair_quoting=off
    case $state in
        program1 | args1) _command_offset 1 ;;
        program2 | args2) _command_offset "$start" ;;
        in_file | out_file) _filedir ;;
    esac
    if [[ $state == program1 ]] || [[ $state == program2 ]] && ((start == cword)); then
        _pipepair_programs_only
    fi
    [[ $(compopt 2>/dev/null) == *"-o filenames"* ]] && _pipepair_quoting=on
    case $state in
        args1) _pipepair_offer '<' '|' ;;
        pipe) _pipepair_offer '|' ;;
        args2) _pipepair_offer '>' ;;
    esac
} &&
    complete -F _pipepair pipepair

# ex: filetype=sh
