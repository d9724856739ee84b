# Shared by submit-decode.sh, resubmit-failed.sh and decode-parallel.sh: one
# reading of the batch options and one form of the manifest. Sourced, not run.

cluster_usage_options='
  --root DIR        the folder the manifest'"'"'s paths are relative to (shared storage)
  --manifest FILE   one tape (a WAV or FLAC file) or folder of tapes per line,
                    relative to --root; blank lines and lines starting with # are skipped
  --out DIR         outputs, in the manifest'"'"'s folder layout (shared storage)
  --records DIR     the --report records, logs and manifest copies (shared storage)
  --per-task N      manifest lines per array task (default 10)
  --cpus N          cores per task, passed to kalvo-decode -j (default 1)
  --max-running N   at most N tasks of an array at once (default: no limit)
  --bin DIR         the folder holding kalvo-decode (default: from PATH)
  --wait            wait until the jobs end (sbatch --wait)
  -- OPTIONS        kalvo-decode options for every tape, e.g. -- -m ii -l -6.5'

cluster_die() {
  echo "${0##*/}: $*" >&2
  exit 2
}

# Sets root, manifest, out, records, per_task, cpus, max_running, bin, wait_flag,
# decode_opts (array) and extra_args (array: options this library does not know,
# for the caller to read).
cluster_parse_options() {
  root='' manifest='' out='' records='' per_task=10 cpus=1 max_running='' bin=''
  wait_flag=0
  decode_opts=()
  extra_args=()
  while [ $# -gt 0 ]; do
    case $1 in
      --root) root=${2:?--root needs a folder}; shift 2 ;;
      --manifest) manifest=${2:?--manifest needs a file}; shift 2 ;;
      --out) out=${2:?--out needs a folder}; shift 2 ;;
      --records) records=${2:?--records needs a folder}; shift 2 ;;
      --per-task) per_task=${2:?--per-task needs a number}; shift 2 ;;
      --cpus) cpus=${2:?--cpus needs a number}; shift 2 ;;
      --max-running) max_running=${2:?--max-running needs a number}; shift 2 ;;
      --bin) bin=${2:?--bin needs a folder}; shift 2 ;;
      --wait) wait_flag=1; shift ;;
      --) shift; decode_opts=("$@"); break ;;
      *) extra_args+=("$1"); shift ;;
    esac
  done
  [ -n "$root" ] && [ -d "$root" ] || cluster_die "--root: not a folder: '$root'"
  [ -n "$manifest" ] && [ -r "$manifest" ] || cluster_die "--manifest: cannot read '$manifest'"
  [ -n "$out" ] || cluster_die "--out is needed"
  [ -n "$records" ] || cluster_die "--records is needed"
  local n
  for n in "$per_task" "$cpus" ${max_running:+"$max_running"}; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || cluster_die "not a count: '$n'"
  done
  # The jobs run elsewhere, so every folder they are given is absolute.
  root=$(realpath -- "$root")
  mkdir -p -- "$out" "$records" || cluster_die "cannot make '$out' or '$records'"
  out=$(realpath -- "$out")
  records=$(realpath -- "$records")
  manifest=$(realpath -- "$manifest")
  if [ -n "$bin" ]; then
    bin=$(realpath -- "$bin")
  else
    local decode
    decode=$(command -v kalvo-decode) || cluster_die "kalvo-decode is not on the PATH (give --bin)"
    bin=$(dirname -- "$(realpath -- "$decode")")
  fi
  [ -x "$bin/kalvo-decode" ] || cluster_die "no kalvo-decode in '$bin'"
}

# The manifest's lines as the jobs take them: blank and # lines dropped, "./",
# trailing slashes and a leading --root removed. A line that leaves --root
# (absolute elsewhere, or with ..) would put its output outside --out: refused.
cluster_manifest_lines() {
  local file=$1 line
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    case $line in "$root"/*) line=${line#"$root"/} ;; esac
    while [[ $line == ./* ]]; do line=${line#./}; done
    while [[ $line == */ && $line != / ]]; do line=${line%/}; done
    if [[ $line == /* || /$line/ == */../* ]]; then
      cluster_die "$file: '$line' is not a path inside --root $root"
    fi
    printf '%s\n' "$line"
  done <"$file"
}
