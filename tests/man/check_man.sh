#!/usr/bin/env bash
# Checks a manual page against its program: every option, subcommand and
# command that the program's --help shows (and, at every level, the --help of
# each of those) is in the page, and man renders the page without a warning.
#   check_man.sh PROGRAM PAGE
set -euo pipefail
program=${1:?program}
page=${2:?page}
readonly MAX_DEPTH=4

# The page's text with roff's escaped hyphens and font changes taken out.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' "$page")
failed=0

# help_of WORDS...: the program's help for that subcommand path.
help_of() { "$program" "$@" --help 2>&1; }

# section NAME: the first word of each entry of the blocks of a help text
# on stdin whose heading starts with NAME ("Options:", "Options (...):").
section() {
  awk -v want="$1" '
    /^[^ ].*:$/ { inside = (index($0, want) == 1); next }
    /^$/ { inside = 0; next }
    inside && /^  [^ ]/ { print $1 }'
}

# options: the option names of the "Options" blocks of a help text on
# stdin, in either layout: "-h,--help TEXT" or "-n, --node NODE".
options() {
  awk '
    /^[^ ].*:$/ { inside = (index($0, "Options") == 1); next }
    /^$/ { inside = 0; next }
    inside && /^  -/ {
      for (i = 1; i <= NF && $i ~ /^-/; i++) {
        n = split($i, names, ",")
        for (j = 1; j <= n; j++) if (names[j] != "") print names[j]
      }
    }'
}

check() {
  local depth=$1; shift
  local help
  help=$(help_of "$@")
  local opt
  for opt in $(printf '%s\n' "$help" | options); do
    if ! grep -qF -- "$opt" <<<"$text"; then
      echo "$page: option $opt of '$(basename "$program")${*:+ $*}' is not in the page"
      failed=1
    fi
  done
  local sub
  # Subcommands of CLI11 programs; the commands of qexcli, but not the
  # "help COMMAND" line, which is the same text as COMMAND --help.
  for sub in $(printf '%s\n' "$help" | section Subcommands) \
             $(printf '%s\n' "$help" | section Commands | grep -vx help); do
    if ! grep -qwF -- "$sub" <<<"$text"; then
      echo "$page: subcommand '$(basename "$program") ${*:+$* }$sub' is not in the page"
      failed=1
    fi
    [ "$depth" -lt "$MAX_DEPTH" ] && check $((depth + 1)) "$@" "$sub"
  done
  return 0
}

check 1

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "$page: man warns:"
  echo "$warnings"
  failed=1
fi
[ "$failed" = 0 ] && echo "$page covers every option of $(basename "$program")"
exit "$failed"
