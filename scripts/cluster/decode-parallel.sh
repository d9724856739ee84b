#!/usr/bin/env bash
# The same batch without a scheduler: GNU parallel runs one kalvo-decode
# --continue per tape of the cleaned manifest (folder lines expanded) on the
# machines of an ssh login file, keeps a joblog, and on a second run with the
# same command retries only the tapes that failed (--resume-failed) and those
# it never came to.
#
#   scripts/cluster/decode-parallel.sh --root /archive/tapes --manifest tapes.txt \
#     --out /archive/decoded --records /archive/records --sshloginfile nodes.txt \
#     --jobs 8 -- -m ii -l -6.5
#
#   --sshloginfile FILE  one ssh login per line (parallel's form: "8/node1",
#                        ":" for this machine); every machine must see --root,
#                        --out, --records, --bin and these scripts at the same paths
#   --sshlogin LOGIN     one login instead (":" runs here)
#   --jobs N             tapes at once on each machine (default: its cores)
#   -- ... --plot DIR --batch-report DIR
#                        pictures in DIR/FOLDER, each job's page in
#                        DIR/runs/parallel-SEQ/FOLDER; at the end, whatever the
#                        jobs' outcome, join-pages.sh makes
#                        DIR/tapes/FOLDER/index.html for each output folder
#                        and DIR/index.html for the collection
#
# Records go to RECORDS/reports/parallel-SLOT.jsonl (no two running jobs share
# a slot), each tape's status under RECORDS/collections (as with Slurm), the
# joblog to RECORDS/parallel.joblog. Keep the manifest and its folders
# unchanged between runs: the joblog knows jobs by their place in the list.
set -euo pipefail
here=$(dirname -- "$(realpath -- "$0")")
. "$here/common.sh"

usage() {
  echo "usage: ${0##*/} --root DIR --manifest FILE --out DIR --records DIR (--sshloginfile FILE | --sshlogin LOGIN) [--jobs N] [--bin DIR] [-- DECODE-OPTIONS]$cluster_usage_options
  --sshloginfile FILE  one ssh login per line (\"8/node1\", \":\" for here)
  --sshlogin LOGIN  one login instead (\":\" runs here)
  --jobs N          tapes at once on each machine (default: its cores)
  (--per-task, --cpus, --max-running and --wait are Slurm's and not used here)" >&2
  exit 2
}
[ $# -eq 0 ] && usage
cluster_parse_options "$@"
logins=()
jobs=()
set -- "${extra_args[@]}"
while [ $# -gt 0 ]; do
  case $1 in
    --sshloginfile) [ -r "${2:?--sshloginfile needs a file}" ] || cluster_die "--sshloginfile: cannot read '$2'"
      logins+=(--sshloginfile "$(realpath -- "$2")"); shift 2 ;;
    --sshlogin) logins+=(--sshlogin "${2:?--sshlogin needs a login}"); shift 2 ;;
    --jobs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || cluster_die "--jobs: not a count: '${2:-}'"
      jobs=(--jobs "$2"); shift 2 ;;
    *) echo "${0##*/}: unknown option '$1'" >&2; usage ;;
  esac
done
[ ${#logins[@]} -gt 0 ] || cluster_die "--sshloginfile or --sshlogin is needed"

command -v parallel >/dev/null || cluster_die "GNU parallel is not on the PATH"
cluster_check_decode_options
# Cleaned whole before the first job starts: a bad line stops nothing half-way.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
lines=$work/tapes
cluster_manifest_tapes "$manifest" "$lines"
[ -s "$lines" ] || { echo "${0##*/}: $manifest holds no tapes; nothing was made or run" >&2; exit 1; }
cluster_make_folders
mkdir -p -- "$records/reports"
status=0
parallel --will-cite "${logins[@]}" "${jobs[@]}" --joblog "$records/parallel.joblog" --resume-failed \
  -q "$here/decode-lines.sh" "$root" "$out" "$collection" "$records/reports/parallel-{%}.jsonl" "$bin" 1 \
  "$plot_dir" "$page_dir" "${#decode_opts[@]}" "${decode_opts[@]}" {} :::: "$lines" || status=$?
# With --batch-report, one page for the collection, whatever the jobs' outcome.
if [ -n "$page_dir" ]; then
  "$here/join-pages.sh" "$page_dir" "$bin" || { [ "$status" -ne 0 ] || status=1; }
fi
exit "$status"
