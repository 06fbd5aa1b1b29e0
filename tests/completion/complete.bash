# Runs the bash completion of pipepair for one command line and prints the
# candidates, one a line:
#   bash complete.bash COMPLETION_FILE WORD...
# The last word is the one being completed. A command "fakecmd" completes
# its arguments as alpha and beta.
source /usr/share/bash-completion/bash_completion
source "$1"
shift
complete -W 'alpha beta' fakecmd
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_pipepair pipepair "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
