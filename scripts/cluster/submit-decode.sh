#!/usr/bin/env bash
# Submits a manifest of tapes to Slurm as job arrays of decode-array.sbatch:
# PER_TASK tapes per task, outputs and records on shared storage.
#
#   scripts/cluster/submit-decode.sh --root /archive/tapes --manifest tapes.txt \
#     --out /archive/decoded --records /archive/records --per-task 10 -- -m ii -l -6.5
#
# Prints the job ids. The manifest is cleaned into one tape per line (folder
# lines expanded) and copied into RECORDS/manifests first, so that editing it,
# or adding tapes to its folders, while the jobs run cannot shift the tasks'
# slices. Each task writes each tape's status under
# RECORDS/collections/ID/status (see decode-lines.sh), which
# resubmit-failed.sh reads. A list longer than MaxArraySize tasks goes as
# several arrays. Site options (partition,
# time limit, account) go in the environment, as sbatch reads them:
# SBATCH_PARTITION, SBATCH_TIMELIMIT, SBATCH_ACCOUNT.
set -euo pipefail
here=$(dirname -- "$(realpath -- "$0")")
. "$here/common.sh"

usage() {
  echo "usage: ${0##*/} --root DIR --manifest FILE --out DIR --records DIR [options] [-- DECODE-OPTIONS]$cluster_usage_options" >&2
  exit 2
}
[ $# -eq 0 ] && usage
cluster_parse_options "$@"
[ ${#extra_args[@]} -eq 0 ] || { echo "${0##*/}: unknown option '${extra_args[0]}'" >&2; usage; }

mkdir -p -- "$records/manifests" "$records/logs"
snapshot=$(mktemp -- "$records/manifests/$(date -u +%Y%m%dT%H%M%SZ)-XXXXXX.txt")
cluster_manifest_tapes "$manifest" "$snapshot"
count=$(wc -l <"$snapshot")
if [ "$count" -eq 0 ]; then
  rm -f -- "$snapshot"
  echo "${0##*/}: $manifest holds no tapes" >&2
  exit 1
fi
tasks=$(((count + per_task - 1) / per_task))

# Array indices run from 0 to MaxArraySize - 1.
max_array=$(scontrol show config | awk -F' *= *' '$1 == "MaxArraySize" { print $2 }')
[[ ${max_array:-} =~ ^[0-9]+$ ]] || max_array=1001

echo "${0##*/}: $count tapes of $manifest in $tasks tasks of up to $per_task (copy: $snapshot)" >&2
pids=()
job_ids=()
offset=0
while [ "$offset" -lt "$tasks" ]; do
  n=$((tasks - offset))
  [ "$n" -gt "$max_array" ] && n=$max_array
  range="0-$((n - 1))${max_running:+%$max_running}"
  args=(--parsable --array="$range" --cpus-per-task="$cpus"
    --output="$records/logs/%A_%a.out"
    "$here/decode-array.sbatch" "$here" "$root" "$snapshot" "$out" "$records" "$collection" "$per_task" "$offset" "$bin"
    -- "${decode_opts[@]}")
  if [ "$wait_flag" -eq 1 ]; then
    # sbatch --wait prints the id only at the end; the arrays run side by side.
    sbatch --wait "${args[@]}" &
    pids+=($!)
  else
    job_ids+=("$(sbatch "${args[@]}")")
  fi
  offset=$((offset + n))
done

if [ "$wait_flag" -eq 1 ]; then
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  exit "$status"
fi
printf '%s\n' "${job_ids[@]}"
