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

# The help readers of the bash completion: the page is checked against the
# same reading of --help that completion offers.
# shellcheck source=../../completion/qexsrv
. "$(dirname "$0")/../../completion/qexsrv"

check() {
  local depth=$1; shift
  local help
  help=$(_qex_help "$program" "$@")
  local opt
  for opt in $(_qex_help_options <<<"$help"); do
    if ! grep -qF -- "$opt" <<<"$text"; then
      echo "$page: option $opt of '$(basename "$program")${*:+ $*}' is not in the page"
      failed=1
    fi
  done
  local sub
  # Subcommands of CLI11 programs; the commands of qexcli, but not the
  # "help COMMAND" line, which is the same text as COMMAND --help.
  for sub in $(_qex_help_entries Subcommands <<<"$help") \
             $(_qex_help_entries Commands <<<"$help" | grep -vx help); do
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
