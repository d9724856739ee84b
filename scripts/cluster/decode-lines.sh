#!/usr/bin/env bash
# Decodes tapes with kalvo-decode --continue and writes each tape's status.
# The worker under both batch forms: decode-array.sbatch calls it with its
# task's slice of the cleaned manifest, decode-parallel.sh with one tape per
# job.
#
#   decode-lines.sh ROOT OUT COLLECTION REPORT BIN JOBS PLOT PAGES NOPTS OPTION... TAPE...
#
# Each TAPE is a file's path relative to ROOT (folder lines are expanded when
# the manifest is cleaned). Its output goes to its folder's place under OUT, so
# that two side_a.wav of two folders never meet. Consecutive tapes with one
# output folder go to one kalvo-decode run, whose records go to a file of the
# run's own, then are appended to REPORT. PLOT and PAGES are empty, or the
# folders of --plot and --batch-report: a run's pictures go to PLOT/FOLDER,
# its page (with its own pictures) to PAGES/runs/JOB/FOLDER, FOLDER being the
# output folder's place under OUT and JOB this job's (JOB_TASK for a Slurm
# task, parallel-SEQ for a GNU parallel job): no two running jobs share a
# page, and join-pages.sh makes the pages of the folders and the collection.
# Then each tape's status is written:
#
#   COLLECTION/status/XX/SHA.status
#
# SHA being the SHA-256 of the tape's path bytes (relative to ROOT) and XX its
# first two digits, so that any name, UTF-8 or not, has exactly one status.
# A status is one line of JSON, its first two fields always in this order:
#
#   {"path_hex":"...","outcome":"...","job":"...","time":"...","exit_status":N,"record":{...}}
#
# path_hex is the path's bytes in hex; outcome is the record's (done,
# already_done, refused, failed, aborted, not_started, input_ends_early), or
# started (written before the run: a run killed outright leaves it), or
# no_record (kalvo-decode ended without one for this tape); record is
# kalvo-decode's record of the tape, or null. Each is written under a
# temporary name and renamed, so that a reader sees the old status or the new,
# whole. kalvo-decode writes its records in the order of its inputs, one per
# input; that order ties each record to its tape, whatever its name.
#
# The exit status is kalvo-decode's worst: 0 all decoded or already decoded,
# 1 some tape was not (its status says why), and a wrong command line (2) or a
# stop by a signal (129, 130, 143) ends it once the statuses are written.
set -uo pipefail

if [ $# -lt 9 ] || ! [[ $9 =~ ^[0-9]+$ ]] || [ $# -lt $((9 + $9)) ]; then
  echo "usage: ${0##*/} ROOT OUT COLLECTION REPORT BIN JOBS PLOT PAGES NOPTS OPTION... TAPE..." >&2
  exit 2
fi
root=$1 out=$2 collection=$3 report=$4 bin=$5 jobs=$6 plot=$7 pages=$8 nopts=$9
shift 9
decode_opts=("${@:1:nopts}")
shift "$nopts"

job=${SLURM_ARRAY_JOB_ID:+${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID:-}}
job=${job:-${PARALLEL_SEQ:+parallel-$PARALLEL_SEQ}}
job=${job:-$HOSTNAME-$$}

mkdir -p -- "$(dirname -- "$report")" "$collection/status" || exit 1
cd -- "$root" || exit 1

# kalvo-decode stops on these and writes its records first; the statuses are
# written before this script ends with the same status.
stopped=0
trap 'stopped=129' HUP
trap 'stopped=130' INT
trap 'stopped=143' TERM

# Sets hex to the bytes of $1 in hex.
hex_of() {
  local LC_ALL=C s=$1 i
  hex=''
  for ((i = 0; i < ${#s}; i++)); do
    printf -v hex '%s%02x' "$hex" "'${s:i:1}"
  done
}

# Sets status_file to the status of the tape $1.
status_path() {
  local sum
  sum=$(printf '%s' "$1" | sha256sum)
  sum=${sum%% *}
  status_file=$collection/status/${sum:0:2}/$sum.status
}

# write_status FILE HEX OUTCOME EXIT-STATUS RECORD-JSON
write_status() {
  local dir=${1%/*} tmp now
  printf -v now '%(%Y-%m-%dT%H:%M:%SZ)T' -1
  tmp=$dir/.${1##*/}.$HOSTNAME.$$.tmp
  mkdir -p -- "$dir" &&
    printf '{"path_hex":"%s","outcome":"%s","job":"%s","time":"%s","exit_status":%s,"record":%s}\n' \
      "$2" "$3" "$job" "$now" "$4" "$5" >"$tmp" &&
    mv -f -- "$tmp" "$1" || echo "${0##*/}: cannot write the status $1" >&2
}

# A printable ASCII name is checked against its record's path; other names
# are given by kalvo-decode with replacement characters, so order alone ties.
same_path() { # NAME JSON-STRING
  local LC_ALL=C name=$1
  case $name in *[!\ -~]*) return 0 ;; esac
  name=${name//\\/\\\\}
  name=${name//\"/\\\"}
  [ "\"$name\"" = "$2" ]
}

status=0
group=()
group_dir=''
run_group() {
  [ ${#group[@]} -eq 0 ] && return 0
  local i rc run files=() hexes=() records=() line outcome path record
  for i in "${!group[@]}"; do
    status_path "${group[i]}"
    hex_of "${group[i]}"
    files+=("$status_file")
    hexes+=("$hex")
    write_status "$status_file" "$hex" started null null
  done
  mkdir -p -- "$group_dir" || exit 1
  run=$(mktemp "${TMPDIR:-/tmp}/kalvo-run-XXXXXX.jsonl") || exit 1
  # kalvo-decode makes a picture or page folder, but not its parents.
  local sides=() place=${group_dir#"$out"}
  if [ -n "$plot" ]; then
    mkdir -p -- "$plot$place" || exit 1
    sides+=(--plot "$plot$place")
  fi
  if [ -n "$pages" ]; then
    mkdir -p -- "$pages/runs/${job//\//_}$place" || exit 1
    sides+=(--batch-report "$pages/runs/${job//\//_}$place")
  fi
  "$bin/kalvo-decode" "${decode_opts[@]}" "${sides[@]}" --continue -j "$jobs" \
    --report "$run" -d "$group_dir" -- "${group[@]}"
  rc=$?
  # OUTCOME<TAB>PATH-AS-JSON<TAB>RECORD per record. In a record of ours only
  # the top level has "outcome" and only "input" opens with "path"; a quote
  # inside a JSON string is escaped, so neither is found inside a value.
  mapfile -t records < <(LC_ALL=C awk '{
    o = ""; p = ""
    if (match($0, /"outcome":"[a-z_]+"/)) o = substr($0, RSTART + 11, RLENGTH - 12)
    if (match($0, /"input":\{"path":"([^"\\]|\\.)*"/)) p = substr($0, RSTART + 16, RLENGTH - 16)
    print o "\t" p "\t" $0
  }' "$run")
  if [ -s "$run" ]; then
    # A report cut mid-line (a full disk) must not swallow the next record.
    if [ -s "$report" ] && [ -n "$(tail -c 1 -- "$report")" ]; then echo >>"$report"; fi
    cat -- "$run" >>"$report"
  fi
  rm -f -- "$run"
  for i in "${!group[@]}"; do
    line=${records[i]:-}
    outcome=${line%%$'\t'*}
    line=${line#*$'\t'}
    path=${line%%$'\t'*}
    record=${line#*$'\t'}
    if [[ $outcome =~ ^[a-z_]+$ ]] && same_path "${group[i]}" "$path"; then
      write_status "${files[i]}" "${hexes[i]}" "$outcome" "$rc" "$record"
    else
      write_status "${files[i]}" "${hexes[i]}" no_record "$rc" null
    fi
  done
  case $rc in
    0) ;;
    1) status=1 ;;
    *) exit "$rc" ;;
  esac
  [ "$stopped" -eq 0 ] || exit "$stopped"
}

for tape in "$@"; do
  case $tape in
    */*) dir=$out/${tape%/*} ;;
    *) dir=$out ;;
  esac
  # kalvo-decode takes one file named twice (a link beside its target) once,
  # which would leave a record short: the second name goes to a run of its own.
  same_file=0
  for member in "${group[@]}"; do
    [[ $tape -ef $member ]] && same_file=1 && break
  done
  if [ "$dir" != "$group_dir" ] || [ "$same_file" -eq 1 ]; then
    run_group
    group=()
    group_dir=$dir
  fi
  group+=("$tape")
done
run_group
exit "$status"
