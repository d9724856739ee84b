#!/usr/bin/env bash
# The second step: reads the --report records of earlier runs, finds the
# manifest lines that are not decoded yet and submits only those again, with
# the same command line as submit-decode.sh (plus the options below).
#
#   scripts/cluster/resubmit-failed.sh --root /archive/tapes --manifest tapes.txt \
#     --out /archive/decoded --records /archive/records --per-task 10 -- -m ii -l -6.5
#
# A tape goes again when its latest record (report files read oldest first,
# each in its order) is failed, aborted, not_started or input_ends_early, or
# when it has no record at all (its task never ran, or was killed before it
# came to it). A folder line goes again, whole, when a tape in it does or when
# no tape in it has a record; --continue passes over its finished tapes. A
# refused tape is listed but not sent again unless --also-refused is given
# (a damaged file stays damaged; a storage outage shows as "Cannot open").
# Run it once the jobs have ended; with nothing left it submits nothing.
#
#   --dry-run        print the new manifest, submit nothing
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
again_outcomes='failed aborted not_started input_ends_early'
for a in "${extra_args[@]}"; do
  case $a in
    --dry-run) dry_run=1 ;;
    --also-refused) again_outcomes+=' refused' ;;
    *) echo "${0##*/}: unknown option '$a'" >&2; usage ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cluster_manifest_lines "$manifest" >"$work/manifest"

# OUTCOME<TAB>PATH per record, oldest report first. A line that is not JSON
# (a disk that filled mid-line) is skipped, not fatal.
: >"$work/records"
if [ -d "$records/reports" ]; then
  find "$records/reports" -maxdepth 1 -type f -name '*.jsonl' -printf '%T@ %p\0' |
    sort -z -n | cut -z -d' ' -f2- |
    xargs -0 -r jq -R -r 'fromjson? | select(.input.path? | type == "string")
                          | "\(.outcome)\t\(.input.path)"' >"$work/records"
fi

# DECISION<TAB>WHY<TAB>LINE for each manifest line.
awk -v again_list="$again_outcomes" '
  BEGIN { n = split(again_list, a, " "); for (i = 1; i <= n; i++) again[a[i]] = 1 }
  FILENAME == ARGV[1] {
    tab = index($0, "\t")
    latest[substr($0, tab + 1)] = substr($0, 1, tab - 1)
    next
  }
  !prepared {
    # A folder line is judged by the latest records of the tapes under it.
    for (p in latest) {
      d = p
      while (sub(/\/[^\/]*$/, "", d)) {
        seen[d] = 1
        if (latest[p] in again && !(d in bad)) bad[d] = latest[p]
      }
    }
    prepared = 1
  }
  {
    if ($0 in latest) {
      why = latest[$0]
      go = why in again
    } else if ($0 in bad) {
      why = "folder, a tape " bad[$0]
      go = 1
    } else if ($0 in seen) {
      why = "folder, decoded"
      go = 0
    } else {
      why = "no record"
      go = 1
    }
    printf "%s\t%s\t%s\n", (go ? "again" : "keep"), why, $0
  }
' "$work/records" "$work/manifest" >"$work/decisions"

echo "${0##*/}: by latest record:" >&2
cut -f1,2 "$work/decisions" | sort | uniq -c | sed 's/^/  /' >&2
awk -F'\t' '$1 == "keep" && $2 == "refused" { print "  refused, not sent again: " $3 }' \
  "$work/decisions" >&2

again=$(mktemp -- "$work/again-XXXXXX")
awk -F'\t' '$1 == "again" { print substr($0, index(substr($0, 7), "\t") + 7) }' \
  "$work/decisions" >"$again"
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
