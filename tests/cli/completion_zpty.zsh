# Runs zsh's completion of zorvak-cli on one command line in a terminal of its own and prints
# every word the completion adds, one a line: compadd, which every completion helper ends in,
# also writes what it adds to a file. The line is completed in the current directory; WORK_DIR
# holds what the run needs. Used by tests/cli/completion_test.bash.
#   zsh -f tests/cli/completion_zpty.zsh COMPLETION_FILE WORK_DIR LINE
completion=$1 work=$2 line=$3
zmodload zsh/zpty || exit 1
mkdir -p $work/fpath && cp $completion $work/fpath/_zorvak-cli || exit 1
: >$work/added
zpty shell zsh -f -i
zpty -w shell "PS1='> '; fpath=(${(q)work}/fpath \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "cd ${(q)PWD}"
zpty -w shell "compadd() { local -a hits; builtin compadd -O hits \"\$@\";" \
  "print -rl -- \"\${(Q)hits[@]}\" >>${(q)work}/added; builtin compadd \"\$@\"; }"
zpty -w -n shell "$line"$'\t'
# The line is emptied and a mark printed: the mark's text, not its echo, says that the
# completion is over.
zpty -w shell $'\C-a\C-k''print -r -- ${:-DONE}${:-MARK}'
zpty -r shell reply '*DONEMARK*'
zpty -d shell
cat $work/added
