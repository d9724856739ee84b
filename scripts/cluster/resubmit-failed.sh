#!/usr/bin/env bash
# The second step: reads the status of each tape of the manifest, written by
# the jobs of earlier runs, and submits again only the tapes that are not
# decoded yet, with the same command line as submit-decode.sh (plus the
# options below).
#
#   scripts/cluster/resubmit-failed.sh --root /archive/tapes --manifest tapes.txt \
#     --out /archive/decoded --records /archive/records --per-task 10 -- -m ii -l -6.5
#
# The manifest is read as submit-decode.sh reads it (a folder line stands for
# every tape under it), and each tape is found by its exact path bytes
# relative to --root in RECORDS/collections/ID/status/ (ID: this --root and
# --out; see decode-lines.sh for the layout). A tape goes again unless its
# status is done or already_done: failed, aborted, not_started,
# input_ends_early, started (a task killed while it ran), no_record, or no
# status at all (its task never ran, or it was added to the manifest since).
# Each run of a tape replaces its status, so the latest run decides; statuses
# of tapes no longer in the manifest, and of other collections in the same
# RECORDS, are not read. The RECORDS/reports/*.jsonl files are kept as the
# whole history but not read here (written before the statuses existed, they
# name tapes as text): a collection decoded before has no statuses, so all
# its tapes go again once, --continue passes over the finished ones, and
# from then on each has its status. A refused tape is listed but not sent
# again unless --also-refused is given (a damaged file stays damaged; a
# storage outage shows as "Cannot open"). Run it once the jobs have ended
# (a running task's tapes say started); with nothing left it submits nothing.
#
#   --dry-run        print the tapes to send again, submit nothing
#   --also-refused   send refused tapes again too
set -euo pipefail
here=$(dirname -- "$(realpath -- "$0")")
. "$here/common.sh"

usage() {
  echo "usage: ${0##*/} --root DIR --manifest FILE --out DIR --records DIR [--dry-run] [--also-refused] [options] [-- DECODE-OPTIONS]$cluster_usage_options" >&2
  exit 2
}
[ $# -eq 0 ] && usage
cluster_parse_options "$@"
dry_run=0
keep_outcomes='done already_done refused'
for a in "${extra_args[@]}"; do
  case $a in
    --dry-run) dry_run=1 ;;
    --also-refused) keep_outcomes='done already_done' ;;
    *) echo "${0##*/}: unknown option '$a'" >&2; usage ;;
  esac
done

cluster_check_decode_options
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cluster_manifest_tapes "$manifest" "$work/tapes"

# The path bytes of each tape in hex, line for line.
LC_ALL=C od -An -v -tx1 -- "$work/tapes" |
  awk '{ for (i = 1; i <= NF; i++) if ($i == "0a") { print h; h = "" } else h = h $i }' \
    >"$work/hex"

# HEX<TAB>OUTCOME per status. A status that is not whole (a file cut short
# by hand or by a crash before the rename reached the disk) is named, and
# its tape counts as having none.
: >"$work/status"
if [ -d "$collection/status" ]; then
  find "$collection/status" -mindepth 2 -maxdepth 2 -type f -name '*.status' -print0 |
    xargs -0 -r awk 'FNR == 1 {
      if (match($0, /^\{"path_hex":"[0-9a-f]+","outcome":"[a-z_]+",.*\}$/)) {
        split($0, f, "\"")
        print f[4] "\t" f[8]
      } else {
        print "resubmit-failed.sh: not a whole status, passed over: " FILENAME | "cat >&2"
      }
    }' >"$work/status"
elif [ -n "$(find "$records/reports" -maxdepth 1 -name '*.jsonl' 2>/dev/null | head -n 1)" ]; then
  echo "${0##*/}: no tape of this collection has a status yet (the reports in" \
    "$records/reports are not read): all go again, and --continue passes over" \
    "the finished ones" >&2
fi

# DECISION<TAB>WHY<TAB>TAPE for each tape.
LC_ALL=C awk -v keep_list="$keep_outcomes" -v status="$work/status" -v hex="$work/hex" '
  BEGIN { n = split(keep_list, k, " "); for (i = 1; i <= n; i++) keep[k[i]] = 1 }
  FILENAME == status {
    tab = index($0, "\t")
    latest[substr($0, 1, tab - 1)] = substr($0, tab + 1)
    next
  }
  FILENAME == hex { h[FNR] = $0; next }
  {
    if (h[FNR] in latest) {
      why = latest[h[FNR]]
      go = !(why in keep)
    } else {
      why = "no status"
      go = 1
    }
    printf "%s\t%s\t%s\n", (go ? "again" : "keep"), why, $0
  }
' "$work/status" "$work/hex" "$work/tapes" >"$work/decisions"

echo "${0##*/}: by status:" >&2
cut -f1,2 "$work/decisions" | sort | uniq -c | sed 's/^/  /' >&2
# A tape's name may hold tabs: it is all that follows the second.
tape_of='function tape() { return substr($0, index($0, "\t") + length($2) + 2) }'
LC_ALL=C awk -F'\t' "$tape_of"'
  $1 == "keep" && $2 == "refused" { print "  refused, not sent again: " tape() }' \
  "$work/decisions" >&2

again=$(mktemp -- "$work/again-XXXXXX")
LC_ALL=C awk -F'\t' "$tape_of"' $1 == "again" { print tape() }' "$work/decisions" >"$again"
if [ ! -s "$again" ]; then
  echo "${0##*/}: nothing to submit again" >&2
  exit 0
fi
if [ "$dry_run" -eq 1 ]; then
  cat -- "$again"
  exit 0
fi

# The same command line, with the new manifest in the old one's place.
pass=()
while [ $# -gt 0 ]; do
  case $1 in
    --manifest) pass+=(--manifest "$again"); shift 2 ;;
    --dry-run | --also-refused) shift ;;
    --) pass+=("$@"); break ;;
    *) pass+=("$1"); shift ;;
  esac
done
"$here/submit-decode.sh" "${pass[@]}"
