#!/usr/bin/env bash
# Checks a manual page against its program: every option and subcommand
# that the program's --help shows (at every level of subcommands) is in the
# page, and man renders the page without a warning.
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

# section NAME: the entries of one "NAME:" block of a help text on stdin.
section() {
  awk -v want="$1:" '
    /^[^ ].*:$/ { inside = ($0 == want); next }
    /^$/ { if (inside) inside = 0; next }
    inside && /^  [^ ]/ { print $1 }'
}

check() {
  local depth=$1; shift
  local help
  help=$(help_of "$@")
  local opt
  for opt in $(printf '%s\n' "$help" | section Options | tr ',' '\n'); do
    case $opt in -*) ;; *) continue ;; esac
    if ! grep -qF -- "$opt" <<<"$text"; then
      echo "$page: option $opt of '$(basename "$program") $*' is not in the page"
      failed=1
    fi
  done
  local sub
  for sub in $(printf '%s\n' "$help" | section Subcommands); do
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
