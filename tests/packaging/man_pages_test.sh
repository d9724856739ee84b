#!/bin/sh
# Every man page, as it is installed, has the sections a reader looks for and
# names the help page and the README by their installed paths.
# Usage: man_pages_test.sh HELP_PAGE README PAGE.1.gz...
set -eu
help_page=$1
readme=$2
shift 2
status=0
for page in "$@"; do
  # The page's text without roff's escapes of hyphens and fonts.
  text=$(gzip -dc "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
  for want in '.SH NAME' '.SH SYNOPSIS' '.SH EXAMPLES' '.SH FILES' '.SH "SEE ALSO"' \
    "$help_page" "$readme"; do
    case $text in
      *"$want"*) ;;
      *)
        echo "$page: no $want" >&2
        status=1
        ;;
    esac
  done
done
exit $status
