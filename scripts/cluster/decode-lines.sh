#!/usr/bin/env bash
# Decodes manifest lines with kalvo-decode --continue, appending one record per
# tape to REPORT. The worker under both batch forms: decode-array.sbatch calls
# it with its task's slice, decode-parallel.sh with one line per job.
#
#   decode-lines.sh ROOT OUT REPORT BIN JOBS NOPTS OPTION... LINE...
#
# ROOT holds the lines (paths relative to it); each tape's output goes to its
# folder's place under OUT, a folder line's to its own place, so that two
# side_a.wav of two tapes never meet. Consecutive lines with one output folder
# go to one kalvo-decode run. The exit status is kalvo-decode's worst: 0 all
# decoded or already decoded, 1 some tape was not (its record says why), and a
# wrong command line (2) or a stop by a signal (129, 130, 143) ends it at once.
set -uo pipefail

if [ $# -lt 6 ] || ! [[ $6 =~ ^[0-9]+$ ]] || [ $# -lt $((6 + $6)) ]; then
  echo "usage: ${0##*/} ROOT OUT REPORT BIN JOBS NOPTS OPTION... LINE..." >&2
  exit 2
fi
root=$1 out=$2 report=$3 bin=$4 jobs=$5 nopts=$6
shift 6
decode_opts=("${@:1:nopts}")
shift "$nopts"

mkdir -p -- "$(dirname -- "$report")" || exit 1
cd -- "$root" || exit 1

status=0
group=()
group_dir=''
run_group() {
  [ ${#group[@]} -eq 0 ] && return 0
  mkdir -p -- "$group_dir" || exit 1
  "$bin/kalvo-decode" "${decode_opts[@]}" --continue -j "$jobs" \
    --report "$report" -d "$group_dir" -- "${group[@]}"
  local rc=$?
  case $rc in
    0) ;;
    1) status=1 ;;
    *) exit "$rc" ;;
  esac
}

for line in "$@"; do
  if [ -d "$line" ]; then dir=$out/$line; else dir=$out/$(dirname -- "$line"); fi
  if [ "$dir" != "$group_dir" ]; then
    run_group
    group=()
    group_dir=$dir
  fi
  group+=("$line")
done
run_group
exit "$status"
