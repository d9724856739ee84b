#!/usr/bin/env bash
# One task of a Slurm job array of kalvo-decode: the task's slice of a manifest,
# lines CHUNK*PER_TASK+1 to (CHUNK+1)*PER_TASK with CHUNK = OFFSET +
# SLURM_ARRAY_TASK_ID, handed to decode-lines.sh (kalvo-decode --continue, one
# --report file per task under RECORDS/reports, each tape's status under
# COLLECTION, pictures and pages under PLOT and PAGES where they are not
# empty). Submitted by submit-decode.sh, which cleans the manifest (one tape
# per line) and gives the arguments:
#
#   sbatch --array=0-N decode-array.sbatch SCRIPTS ROOT MANIFEST OUT RECORDS COLLECTION PER_TASK OFFSET BIN PLOT PAGES -- OPTIONS
#
# SCRIPTS is this folder: sbatch runs a copy of this file, not this file. The
# exit status is decode-lines.sh's.
#SBATCH --job-name=kalvo-decode
#SBATCH --requeue
set -uo pipefail

if [ $# -lt 12 ] || [ "${12}" != -- ]; then
  echo "usage: decode-array.sbatch SCRIPTS ROOT MANIFEST OUT RECORDS COLLECTION PER_TASK OFFSET BIN PLOT PAGES -- OPTIONS" >&2
  exit 2
fi
scripts=$1 root=$2 manifest=$3 out=$4 records=$5 collection=$6 per_task=$7 offset=$8 bin=$9
plot=${10} pages=${11}
shift 12

chunk=$((offset + ${SLURM_ARRAY_TASK_ID:?not a Slurm array task}))
first=$((chunk * per_task + 1))
last=$(((chunk + 1) * per_task))
mapfile -t lines < <(sed -n "${first},${last}p" -- "$manifest")
if [ ${#lines[@]} -eq 0 ]; then
  echo "decode-array: task $SLURM_ARRAY_TASK_ID: no lines $first-$last in $manifest" >&2
  exit 0
fi

# Named by job and task, so that a re-run never appends to another task's
# report; a requeued task (same ids) appends to its own.
report=$records/reports/${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl
exec "$scripts/decode-lines.sh" "$root" "$out" "$collection" "$report" "$bin" "${SLURM_CPUS_PER_TASK:-1}" \
  "$plot" "$pages" \
  "$#" "$@" "${lines[@]}"
