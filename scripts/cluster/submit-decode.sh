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
  echo "usage: ${0##*/} --root DIR --manifest FILE --out DIR --records DIR [--dry-run] [options] [-- DECODE-OPTIONS]$cluster_usage_options
  --dry-run         print the tapes of each task and the sbatch command lines;
                    make and submit nothing" >&2
  exit 2
}
[ $# -eq 0 ] && usage
cluster_parse_options "$@"
dry_run=0
for a in "${extra_args[@]}"; do
  case $a in
    --dry-run) dry_run=1 ;;
    *) echo "${0##*/}: unknown option '$a'" >&2; usage ;;
  esac
done
[ "$dry_run" -eq 1 ] || command -v sbatch >/dev/null ||
  cluster_die "sbatch is not on the PATH (Slurm's commands are needed where this runs)"
cluster_check_decode_options
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cluster_manifest_tapes "$manifest" "$work/tapes"
count=$(wc -l <"$work/tapes")
if [ "$count" -eq 0 ]; then
  echo "${0##*/}: $manifest holds no tapes; nothing was made or submitted" >&2
  exit 1
fi
tasks=$(((count + per_task - 1) / per_task))

# Array indices run from 0 to MaxArraySize - 1. A dry run may be made where
# no controller answers (scontrol then tries for a minute).
ask=(scontrol show config)
[ "$dry_run" -eq 0 ] || ask=(timeout 10 "${ask[@]}")
max_array=$("${ask[@]}" 2>/dev/null | awk -F' *= *' '$1 == "MaxArraySize" { print $2 }' || true)
if ! [[ ${max_array:-} =~ ^[0-9]+$ ]]; then
  max_array=1001
  echo "${0##*/}: Slurm's MaxArraySize is not known here; taken as $max_array" >&2
fi

stamp=$(date -u +%Y%m%dT%H%M%SZ)
if [ "$dry_run" -eq 1 ]; then
  snapshot=$records/manifests/$stamp-XXXXXX.txt
  echo "${0##*/}: $count tapes of $manifest in $tasks tasks of up to $per_task (dry run: nothing is made or submitted)"
  LC_ALL=C awk -v per="$per_task" -v max="$max_array" '{
    chunk = int((NR - 1) / per)
    printf "array %d task %d: %s\n", int(chunk / max) + 1, chunk % max, $0
  }' "$work/tapes"
else
  cluster_make_folders
  mkdir -p -- "$records/manifests" "$records/logs"
  snapshot=$(mktemp -- "$records/manifests/$stamp-XXXXXX.txt")
  cp -- "$work/tapes" "$snapshot"
  echo "${0##*/}: $count tapes of $manifest in $tasks tasks of up to $per_task (copy: $snapshot)" >&2
fi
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
    "$plot_dir" "$page_dir" -- "${decode_opts[@]}")
  [ "$wait_flag" -eq 1 ] && args=(--wait "${args[@]}")
  if [ "$dry_run" -eq 1 ]; then
    printf '%q' sbatch
    printf ' %q' "${args[@]}"
    printf '\n'
  elif [ "$wait_flag" -eq 1 ]; then
    # sbatch --wait prints the id only at the end; the arrays run side by side.
    sbatch "${args[@]}" &
    pids+=($!)
  else
    job_ids+=("$(sbatch "${args[@]}")")
  fi
  offset=$((offset + n))
done

# With --batch-report, one page for the collection once every task has
# ended, whatever their outcome.
pages_args=(--parsable --output="$records/logs/%j-pages.out" "$here/join-pages.sh" "$page_dir" "$bin")
if [ "$dry_run" -eq 1 ]; then
  if [ -n "$page_dir" ]; then
    if [ "$wait_flag" -eq 1 ]; then
      echo "# once the arrays have ended:"
      pages_args=(--wait "${pages_args[@]}")
    else
      pages_args=(--dependency=afterany:JOB... "${pages_args[@]}")
    fi
    printf '%q' sbatch
    printf ' %q' "${pages_args[@]}"
    printf '\n'
  fi
  exit 0
fi
if [ "$wait_flag" -eq 1 ]; then
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if [ -n "$page_dir" ]; then
    sbatch --wait "${pages_args[@]}" >/dev/null || status=1
  fi
  exit "$status"
fi
if [ -n "$page_dir" ]; then
  after=afterany
  for id in "${job_ids[@]}"; do after+=:${id%%;*}; done
  job_ids+=("$(sbatch --dependency="$after" "${pages_args[@]}")")
fi
printf '%s\n' "${job_ids[@]}"
