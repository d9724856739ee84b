# Shared by submit-decode.sh, resubmit-failed.sh and decode-parallel.sh: one
# reading of the batch options, one reading of the manifest and one place for
# a collection's records. Sourced, not run.

cluster_usage_options='
  --root DIR        the folder the manifest'"'"'s paths are relative to (shared storage)
  --manifest FILE   one tape (a WAV or FLAC file) or folder of tapes per line,
                    relative to --root; a folder line stands for every tape under
                    it, subfolders included (hidden names and *_dec outputs left
                    out); blank lines are skipped, and so are lines starting with
                    # unless a tape of that name exists
  --out DIR         outputs, in the manifest'"'"'s folder layout (shared storage)
  --records DIR     each tape'"'"'s status, the --report records, logs and manifest
                    copies (shared storage; several collections may share it)
  --per-task N      tapes per array task (default 10)
  --cpus N          cores per task, passed to kalvo-decode -j (default 1)
  --max-running N   at most N tasks of an array at once (default: no limit)
  --bin DIR         the folder holding kalvo-decode (default: from PATH)
  --wait            wait until the jobs end (sbatch --wait)
  -- OPTIONS        kalvo-decode options for every tape, e.g. -- -m ii -l -6.5'

cluster_die() {
  echo "${0##*/}: $*" >&2
  exit 2
}

# Sets root, manifest, out, records, collection, per_task, cpus, max_running,
# bin, wait_flag, decode_opts (array) and extra_args (array: options this
# library does not know, for the caller to read).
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
  # A collection is its root and its outputs: the statuses of two collections
  # that share --records never meet.
  local id
  id=$(printf '%s\0%s' "$root" "$out" | sha256sum)
  collection=$records/collections/${id%% *}
}

# Sets cluster_rel to PATH relative to --root ("." for the root itself), or
# returns 1 with cluster_why for a path that leaves the root: its output would
# land outside --out.
cluster_relative() {
  local p=$1 part parts kept=()
  if [[ $p == /* ]]; then
    if [[ $p != "$root" && $p != "${root%/}"/* ]]; then
      cluster_why="is not a path inside --root $root"
      return 1
    fi
    p=${p#"$root"}
  fi
  IFS=/ read -r -a parts <<<"$p"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) cluster_why="leaves --root $root (..)"; return 1 ;;
      *) kept+=("$part") ;;
    esac
  done
  if [ ${#kept[@]} -eq 0 ]; then
    cluster_rel=.
  else
    local IFS=/
    cluster_rel="${kept[*]}"
  fi
}

# The tapes under the folder REL, subfolders included, in byte order, NUL
# after each. Left out as kalvo-decode leaves them out of a folder: hidden
# names and its own outputs (*_dec.wav, *_dec.flac); and --out and --records
# where they lie inside the root. Linked folders inside are not entered (no
# loops); linked files are taken.
cluster_folder_tapes() {
  local dir=$root d prune=(-name '.*')
  [ "$1" = . ] || dir=$root/$1
  for d in "$out" "$records"; do
    [ -d "$d" ] && prune+=(-o -samefile "$d")
  done
  LC_ALL=C find -H "$dir/" -mindepth 1 \( "${prune[@]}" \) -prune -o -xtype f \
    \( -iname '*.wav' -o -iname '*.flac' \) ! -iname '*_dec.wav' ! -iname '*_dec.flac' -print0 |
    LC_ALL=C sort -z
}

# Writes the manifest's tapes to DEST, one per line, relative to --root: what
# the jobs take and what the records name. A line names a tape or folder as
# written; a line that names nothing is a comment when it starts with #,
# blank when it is empty. A folder line stands for its tapes; a tape named
# twice (by two lines, or by a line and a folder line) is taken once.
cluster_manifest_tapes() {
  local file=$1 dest=$2 line path prefix=${root%/}/ LC_ALL=C
  local listed=$dest.all
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] && continue
    if cluster_relative "$line" && [ -e "$root/$cluster_rel" ]; then
      if [ -d "$root/$cluster_rel" ]; then
        while IFS= read -r -d '' path; do
          [[ $path == *$'\n'* ]] &&
            cluster_die "$file: a tape under '$line' has a line break in its name, which a manifest cannot hold: ${path@Q}"
          printf '%s\n' "${path#"$prefix"}"
        done < <(cluster_folder_tapes "$cluster_rel")
      else
        printf '%s\n' "$cluster_rel"
      fi
    elif [[ $line =~ ^[[:space:]]*(#|$) ]]; then
      continue
    elif ! cluster_relative "$line"; then
      cluster_die "$file: '$line' $cluster_why"
    else
      printf '%s\n' "$cluster_rel"
    fi
  done <"$file" >"$listed"
  awk '!seen[$0]++' "$listed" >"$dest"
  rm -f -- "$listed"
}
