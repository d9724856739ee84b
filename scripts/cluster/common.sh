# Shared by submit-decode.sh, resubmit-failed.sh and decode-parallel.sh: one
# reading of the batch options, one reading of the manifest and one place for
# a collection's records. Sourced, not run.

cluster_usage_options='
  --root DIR        the folder the manifest'"'"'s paths are relative to (shared storage)
  --manifest FILE   one tape (a WAV or FLAC file) or folder of tapes per line,
                    relative to --root (or absolute inside it); a folder line
                    stands for every tape under it, subfolders included (hidden
                    names and *_dec outputs left out), ./ for the whole root; a
                    CR at the end (Windows line ends) and spaces around a line
                    are dropped unless the name has them; blank lines are
                    skipped, and so are lines starting with # unless a tape of
                    that name exists; a line naming nothing else, or leaving
                    --root, refuses the whole manifest before anything is made
  --out DIR         outputs, in the manifest'"'"'s folder layout (shared storage)
  --records DIR     each tape'"'"'s status, the --report records, logs and manifest
                    copies (shared storage; several collections may share it)
  --per-task N      tapes per array task (default 10)
  --cpus N          cores per task, passed to kalvo-decode -j (default 1)
  --max-running N   at most N tasks of an array at once (default: no limit)
  --bin DIR         the folder holding kalvo-decode (default: from PATH)
  --wait            wait until the jobs end (sbatch --wait)
  -- OPTIONS        kalvo-decode options for every tape, e.g. -- -m ii -l -6.5;
                    checked by kalvo-decode before anything is made; the
                    scripts give --continue, -j, -d and --report themselves, so
                    -f, -o, -d, -j, --report, --meters and --calibrate are refused;
                    with --plot DIR each output folder'"'"'s pictures go to
                    DIR/FOLDER (FOLDER its place under --out); with
                    --batch-report DIR each job'"'"'s page goes to
                    DIR/runs/JOB/FOLDER, and join-pages.sh, after the jobs, makes
                    each folder'"'"'s page DIR/tapes/FOLDER/index.html and the
                    collection'"'"'s page DIR/index.html'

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
  # Everything is checked before anything is made: a refused command leaves
  # no folder, no manifest copy and no job behind.
  [ -n "$root" ] && [ -d "$root" ] || cluster_die "--root: not a folder: '$root'"
  [ -n "$manifest" ] && [ -r "$manifest" ] && [ ! -d "$manifest" ] ||
    cluster_die "--manifest: cannot read '$manifest'"
  [ -n "$out" ] || cluster_die "--out is needed"
  [ -n "$records" ] || cluster_die "--records is needed"
  local n d
  for d in "$out" "$records"; do
    [ ! -e "$d" ] || [ -d "$d" ] || cluster_die "not a folder: '$d'"
  done
  for n in "$per_task" "$cpus" ${max_running:+"$max_running"}; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || cluster_die "not a count: '$n'"
  done
  if [ -n "$bin" ]; then
    [ -x "$bin/kalvo-decode" ] && [ -f "$bin/kalvo-decode" ] ||
      cluster_die "--bin: no kalvo-decode program in '$bin'"
    bin=$(realpath -- "$bin")
  else
    local decode
    decode=$(command -v kalvo-decode) || cluster_die "kalvo-decode is not on the PATH (give --bin)"
    bin=$(dirname -- "$(realpath -- "$decode")")
  fi
  # The jobs run elsewhere, so every folder they are given is absolute.
  root=$(realpath -- "$root")
  out=$(realpath -m -- "$out")
  records=$(realpath -m -- "$records")
  manifest=$(realpath -- "$manifest")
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

# True when PATH, as cluster_relative reads it, names something in --root.
cluster_names() {
  cluster_relative "$1" && [ -e "$root/$cluster_rel" ]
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
# the jobs take and what the records name. A line is taken as written when
# it names a tape or folder; else as the user meant it: without a CR (a
# manifest written on Windows) and the spaces around it. What then names
# nothing is a comment when it starts with #, blank when empty, and refused
# otherwise. A folder line stands for its tapes ("./" for the whole root); a
# tape named twice (by two lines, or by a line and a folder line) is taken
# once. Every refused line is named, and the whole manifest refused.
cluster_manifest_tapes() {
  local file=$1 dest=$2 line path n=0 named prefix=${root%/}/ LC_ALL=C
  local problems=() listed=$dest.all
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [ -z "$line" ] && continue
    named=$line
    if ! cluster_names "$named"; then
      named=${line#"${line%%[![:space:]]*}"}
      named=${named%"${named##*[![:space:]]}"}
      [ -z "$named" ] && continue
      if ! cluster_names "$named"; then
        [[ $named == '#'* ]] && continue
        if cluster_relative "$named"; then
          problems+=("line $n: ${named@Q}: no such file or folder in --root $root")
        else
          problems+=("line $n: ${named@Q} $cluster_why")
        fi
        continue
      fi
    fi
    if [ -d "$root/$cluster_rel" ]; then
      local found=0
      while IFS= read -r -d '' path; do
        found=1
        if [[ $path == *$'\n'* ]]; then
          path=${path#"$prefix"}
          problems+=("line $n: ${path@Q} has a line break in its name, which the list of tapes cannot hold; rename it")
          continue
        fi
        printf '%s\n' "${path#"$prefix"}"
      done < <(cluster_folder_tapes "$cluster_rel")
      [ "$found" -eq 1 ] || echo "${0##*/}: $file: line $n: no tapes in folder ${named@Q}" >&2
    elif [ -f "$root/$cluster_rel" ]; then
      printf '%s\n' "$cluster_rel"
    else
      problems+=("line $n: ${named@Q} is neither a file nor a folder (a FIFO or a device is not read)")
    fi
  done <"$file" >"$listed"
  if [ ${#problems[@]} -gt 0 ]; then
    rm -f -- "$listed"
    echo "${0##*/}: $file is refused; nothing was made or submitted:" >&2
    printf '  %s\n' "${problems[@]:0:20}" >&2
    [ ${#problems[@]} -le 20 ] || echo "  ... and $((${#problems[@]} - 20)) more" >&2
    exit 2
  fi
  awk '!seen[$0]++' "$listed" >"$dest"
  rm -f -- "$listed"
}

# Makes --out and --records, once everything is checked.
cluster_make_folders() {
  mkdir -p -- "$records" "$out" || cluster_die "cannot make '$records' or '$out'"
}

# Refuses, before anything is made, the kalvo-decode options that the tasks
# cannot take (the scripts give each task its own outputs, records and cores)
# and any that kalvo-decode itself would refuse: a trial parse, with an input
# that does not exist, in a scratch folder. Takes --plot DIR and
# --batch-report DIR out of decode_opts into plot_dir and page_dir (absolute):
# each output folder gets its own pictures and page under them.
cluster_check_decode_options() {
  local i a name rest c value why='' takes_value=0 kept=()
  local valued=' --mode --level --output --output-dir --tone --tone-recorded --tone-level
    --target --jobs --meters --report --plot --batch-report --format --sample-format '
  plot_dir='' page_dir=''
  for ((i = 0; i < ${#decode_opts[@]}; i++)); do
    a=${decode_opts[i]}
    if [ "$takes_value" -eq 1 ]; then
      takes_value=0
      kept+=("$a")
      continue
    fi
    case $a in
      --) why="'--' is given by the scripts; the tapes come from the manifest" ;;
      --plot | --plot=* | --batch-report | --batch-report=*)
        name=${a%%=*}
        if [[ $a == *=* ]]; then
          value=${a#*=}
        else
          i=$((i + 1))
          value=${decode_opts[i]:-}
        fi
        [ -n "$value" ] || cluster_die "$name needs a folder"
        [ ! -e "$value" ] || [ -d "$value" ] || cluster_die "$name: not a folder: '$value'"
        value=$(realpath -m -- "$value")
        if [ "$name" = --plot ]; then
          [ -z "$plot_dir" ] || cluster_die "--plot is given twice"
          plot_dir=$value
        else
          [ -z "$page_dir" ] || cluster_die "--batch-report is given twice"
          page_dir=$value
        fi
        continue ;;
      --*)
        name=${a%%=*}
        [[ $a != *=* && $valued == *" $name "* ]] && takes_value=1
        why=$(cluster_refused_option "$name") ;;
      -?*)
        rest=${a#-}
        while [ -n "$rest" ] && [ -z "$why" ]; do
          c=${rest:0:1}
          rest=${rest:1}
          why=$(cluster_refused_option "-$c")
          case $c in m | l | o | d | j) [ -z "$rest" ] && takes_value=1; rest='' ;; esac
        done ;;
      *) why="'$a' is not an option; the tapes come from the manifest" ;;
    esac
    [ -z "$why" ] || cluster_die "cannot pass '$a' to kalvo-decode: $why"
    kept+=("$a")
  done
  decode_opts=("${kept[@]}")
  local trial rc=0 sides=()
  trial=$(mktemp -d)
  [ -z "$plot_dir" ] || sides+=(--plot "$trial/plot")
  [ -z "$page_dir" ] || sides+=(--batch-report "$trial/page")
  "$bin/kalvo-decode" "${decode_opts[@]}" "${sides[@]}" --continue -j 1 \
    --report "$trial/records.jsonl" -d "$trial/out" -- "$trial/none.wav" \
    >/dev/null 2>"$trial/messages" || rc=$?
  why=$(grep -v -e 'none\.wav' -e '^[0-9]* decoded' -e '^Not decoded:' "$trial/messages" |
    head -n 5 || true)
  rm -rf -- "$trial"
  case $rc in
    0 | 1) ;;
    2) cluster_die "kalvo-decode refuses the options '${decode_opts[*]}': $why" ;;
    *) cluster_die "$bin/kalvo-decode does not run here (status $rc): $why" ;;
  esac
}

# Why the option NAME cannot go to the tasks, or nothing.
cluster_refused_option() {
  case $1 in
    -f | --force) echo "the tasks run kalvo-decode --continue, which keeps finished outputs and replaces unfinished ones of the same tape; to decode a tape again, delete its output" ;;
    -o | --output | -d | --output-dir) echo "the outputs go under --out, in the manifest's folder layout" ;;
    -j | --jobs) echo "give --cpus N, the cores of each task" ;;
    --report) echo "each task's records go to --records" ;;
    --meters) echo "every run would write one meter file over another's; take a tape's meters by hand" ;;
    --calibrate) echo "it writes no output and no record; measure a tape by hand" ;;
    -h | --help | --version) echo "it prints and decodes nothing" ;;
    --info | --join-reports) echo "it reads files and decodes nothing" ;;
  esac
}
