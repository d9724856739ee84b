#!/usr/bin/env bash
# Runs the cluster scripts for real on this machine: a one-node Slurm cluster
# (munge, slurmctld and slurmd with a generated configuration, all in a scratch
# folder, stopped at the end whatever happens) decodes a small collection as a
# job array, with one damaged tape; resubmit-failed.sh must send only that tape
# again once it is mended. Then the GNU parallel form runs the same collection
# here. First, without any daemon, resubmit-failed.sh's choice is checked
# against a table of records.
#
#   scripts/cluster/test-cluster.sh [BUILD_DIR]     (or BUILD_DIR=...; default build/release)
#
# The daemons run as the current user (root or not). Exit status 0 passed,
# 1 failed, 77 skipped: not root, and a daemon could not start (its log is
# printed; as root that is a failure). KEEP_SCRATCH=1 keeps the scratch folder.
set -euo pipefail
here=$(dirname -- "$(realpath -- "$0")")
top=$(realpath -- "$here/../..")
build=$(realpath -- "${1:-${BUILD_DIR:-$top/build/release}}")
bin=$build/cli
for p in kalvo-decode kalvo-encode kalvo-testsignal; do
  [ -x "$bin/$p" ] || { echo "test-cluster: no $bin/$p (build it first)" >&2; exit 1; }
done
for p in munged munge slurmctld slurmd sbatch scontrol sinfo squeue scancel parallel jq; do
  command -v "$p" >/dev/null || { echo "test-cluster: $p is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Executable by all: munged refuses a socket in a folder others cannot enter.
scratch=$(mktemp -d /tmp/kalvo-cluster-test.XXXXXX)
chmod 755 "$scratch"
started=$SECONDS
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $* ($((SECONDS - started)) s)"; }

# --- the daemons -----------------------------------------------------------

munge_dir=$scratch/munge          # key, log, seed: the owner's alone
munge_run=$scratch/munge-run      # socket and pid: others must reach the socket
slurm_dir=$scratch/slurm
export SLURM_CONF=$slurm_dir/slurm.conf

pid_of() { [ -s "$1" ] && cat -- "$1" || true; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

stop_daemons() {
  local ctld slurmd munged pid i
  ctld=$(pid_of "$slurm_dir/slurmctld.pid")
  slurmd=$(pid_of "$slurm_dir/slurmd.pid")
  munged=$(pid_of "$munge_run/munged.pid")
  if alive "$ctld"; then
    scancel --quiet --full "--user=$(id -un)" 2>/dev/null || true
    for i in $(seq 50); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.2
    done
    scontrol shutdown 2>/dev/null || true
  fi
  for pid in $ctld $slurmd $munged; do
    alive "$pid" || continue
    [ "$pid" = "$munged" ] && kill -TERM "$pid" 2>/dev/null
    for i in $(seq 50); do alive "$pid" || break; sleep 0.2; done
    if alive "$pid"; then kill -TERM "$pid" 2>/dev/null; sleep 1; fi
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  # Gone for good: a later call must not take a reused pid for a daemon.
  rm -f -- "$slurm_dir/slurmctld.pid" "$slurm_dir/slurmd.pid" "$munge_run/munged.pid"
}

finish() {
  local rc=$?
  trap - EXIT INT TERM HUP
  stop_daemons
  if [ "$rc" -ne 0 ] || [ "$failures" -ne 0 ] || [ "${KEEP_SCRATCH:-0}" = 1 ]; then
    echo "test-cluster: scratch folder kept: $scratch" >&2
  else
    rm -rf -- "$scratch"
  fi
  if [ "$rc" -eq 0 ] && [ "$failures" -ne 0 ]; then rc=1; fi
  [ "$rc" -eq 0 ] && echo "test-cluster: passed in $((SECONDS - started)) s"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 20000))
    if [ -z "$(ss -Htan "sport = :$port")" ] && [ "$port" != "${1:-}" ]; then
      echo "$port"
      return
    fi
  done
  echo "test-cluster: no free port" >&2
  exit 1
}

cannot_start() {
  echo "test-cluster: $1 did not start; its log:" >&2
  tail -n 20 -- "$2" >&2 || true
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-cluster: SKIPPED: $1 could not start as $(id -un); run it as root" >&2
    exit 77
  fi
  exit 1
}

start_daemons() {
  mkdir -p "$munge_dir" "$munge_run" "$slurm_dir"/{state,spool,log}
  chmod 700 "$munge_dir"
  chmod 755 "$munge_run"
  head -c 1024 /dev/urandom >"$munge_dir/munge.key"
  chmod 400 "$munge_dir/munge.key"
  munged --key-file="$munge_dir/munge.key" --socket="$munge_run/munge.socket" \
    --pid-file="$munge_run/munged.pid" --log-file="$munge_dir/munged.log" \
    --seed-file="$munge_dir/munged.seed" || cannot_start munged "$munge_dir/munged.log"
  munge -n -S "$munge_run/munge.socket" | unmunge -S "$munge_run/munge.socket" >/dev/null ||
    cannot_start munged "$munge_dir/munged.log"

  local host ctld_port slurmd_port node user
  host=$(hostname -s)
  ctld_port=$(free_port)
  slurmd_port=$(free_port "$ctld_port")
  # The node as slurmd sees it (CPUs, sockets, cores, threads); memory left
  # out, so that a little less at start does not drain the node.
  node=$(slurmd -C | head -n 1 | sed 's/ RealMemory=[0-9]*//')
  user=$(id -un)
  cat >"$SLURM_CONF" <<CONF
ClusterName=kalvotest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_run/munge.socket
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/log/slurmctld.log
SlurmdLogFile=$slurm_dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  slurmctld -i || cannot_start slurmctld "$slurm_dir/log/slurmctld.log"
  slurmd || cannot_start slurmd "$slurm_dir/log/slurmd.log"
  local i state
  for i in $(seq 150); do
    state=$(sinfo -h -o %T 2>/dev/null || true)
    [ "$state" = idle ] && return
    sleep 0.2
  done
  echo "test-cluster: the node is '$state', not idle, after 30 s" >&2
  cannot_start slurmd "$slurm_dir/log/slurmd.log"
}

# --- helpers ---------------------------------------------------------------

expect_eq() { # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    fail "$1: expected"$'\n'"$2"$'\n'"got"$'\n'"$3"
  fi
}
# Outputs must be those of a decode here, byte for byte.
expect_outputs() { # OUT-DIR TAPE...
  local o=$1 t
  shift
  for t in "$@"; do
    cmp -s -- "$ref/${t%.wav}_dec.wav" "$o/${t%.wav}_dec.wav" ||
      fail "$o/${t%.wav}_dec.wav is not the decode of $t"
  done
}

# OUTCOME OUTPUT-PATH-IN-HEX of each row of a batch page (the rows kalvo-decode
# keeps in the page as JSON), sorted.
page_rows() {
  sed -n 's|.*<script type="application/json" id="kalvo-rows">\(.*\)</script>.*|\1|p' -- "$1" |
    jq -r '.[] | "\(.record | fromjson | .outcome) \(.key)"' | sort
}
# The rows a page of these tapes must have: OUTCOME OUTPUT-HEX, sorted; the
# damaged tape's outcome is given.
expected_rows() { # OUT DAMAGED-OUTCOME TAPE...
  local o=$1 d=$2 t
  shift 2
  for t in "$@"; do
    printf '%s %s\n' "$([ "$t" = "$damaged" ] && echo "$d" || echo done)" \
      "$(printf '%s' "$o/${t%.wav}_dec.wav" | od -An -v -tx1 | tr -d ' \n')"
  done | sort
}
# Each picture a page links to is there, and no two rows share one.
expect_own_pictures() { # PAGE
  local page=$1 dir pictures
  dir=$(dirname -- "$1")
  [ -f "$page" ] || { fail "no page $page"; return; }
  pictures=$(sed -n 's|.*<script type="application/json" id="kalvo-rows">\(.*\)</script>.*|\1|p' -- "$page" |
    jq -r '.[] | .picture, .thumbnail')
  [ -n "$pictures" ] || fail "$page links no picture"
  while IFS= read -r p; do
    [ -s "$dir/$p" ] || fail "$page links a picture that is not there: $p"
  done <<<"$pictures"
  expect_eq "pictures linked twice from $page" "" "$(sort <<<"$pictures" | uniq -d)"
}

# --- resubmit-failed.sh's choice, without a cluster ------------------------

# A tape's status where decode-lines.sh documents it: COLLECTION/status/XX/SHA.status,
# SHA the SHA-256 of the path's bytes, the collection the SHA-256 of ROOT NUL OUT.
collection_of() { # ROOT OUT RECORDS
  local id
  id=$(printf '%s\0%s' "$(realpath -m -- "$1")" "$(realpath -m -- "$2")" | sha256sum)
  echo "$3/collections/${id%% *}"
}
status_file() { # COLLECTION TAPE
  local sum
  sum=$(printf '%s' "$2" | sha256sum)
  echo "$1/status/${sum:0:2}/${sum%% *}.status"
}
plant_status() { # COLLECTION OUTCOME TAPE
  local file hex
  file=$(status_file "$1" "$3")
  hex=$(printf '%s' "$3" | od -An -v -tx1 | tr -d ' \n')
  mkdir -p -- "$(dirname -- "$file")"
  printf '{"path_hex":"%s","outcome":"%s","job":"test","time":"test","exit_status":0,"record":null}\n' \
    "$hex" "$2" >"$file"
}
# OUTCOME TAPE for each tape given, from its status.
statuses() { # COLLECTION TAPE...
  local c=$1 t
  shift
  for t in "$@"; do
    printf '%s %s\n' "$(jq -r .outcome "$(status_file "$c" "$t")" 2>/dev/null || echo none)" "$t"
  done
}

step "resubmit-failed.sh chooses from a table of statuses"
sel=$scratch/selection
latin1_e8=$(printf 'x/caf\350.wav') # two names that are not UTF-8, one byte apart
latin1_e9=$(printf 'x/caf\351.wav')
sel_tapes=(x/done.wav x/failed.wav x/aborted.wav x/not-started.wav x/early.wav x/refused.wav
  x/already.wav x/started.wav x/no-record.wav x/no-status.wav x/cut.wav
  "#1 side.wav" "$latin1_e8" "$latin1_e9" fa/1.wav fa/sub/2.wav fb/1.wav fb/2.wav fb/sub/3.wav
  fc/1.wav)
for t in "${sel_tapes[@]}"; do
  mkdir -p -- "$sel/root/$(dirname -- "$t")"
  : >"$sel/root/$t"
done
mine=$(collection_of "$sel/root" "$sel/out" "$sel/records")
other=$(collection_of "$sel/root" "$sel/other-out" "$sel/records")
while read -r outcome tape; do
  plant_status "$mine" "$outcome" "$tape"
done <<'T'
done x/done.wav
failed x/failed.wav
aborted x/aborted.wav
not_started x/not-started.wav
input_ends_early x/early.wav
refused x/refused.wav
already_done x/already.wav
started x/started.wav
no_record x/no-record.wav
done x/cut.wav
failed #1 side.wav
done fa/1.wav
aborted fa/sub/2.wav
done fb/1.wav
already_done fb/2.wav
T
plant_status "$mine" done "$latin1_e8"
plant_status "$mine" input_ends_early "$latin1_e9"
# A status cut short counts as none; another collection's statuses in the
# same records folder do not count; nor do the reports of earlier runs.
truncate -s 30 -- "$(status_file "$mine" x/cut.wav)"
for t in "${sel_tapes[@]}"; do plant_status "$other" done "$t"; done
mkdir -p "$sel/records/reports"
for t in "${sel_tapes[@]}"; do
  jq -nc --arg p "$t" '{outcome: "done", input: {path: $p}}'
done >"$sel/records/reports/1_0.jsonl"
cat >"$sel/manifest" <<M
# tapes, one per line
./x/done.wav
x/failed.wav
x/aborted.wav

x/not-started.wav
x/early.wav
x/refused.wav
x/already.wav
x/started.wav
x/no-record.wav
x/no-status.wav
x/cut.wav
#1 side.wav
$latin1_e8
$latin1_e9
fa/
fb
fc
M
sel_args=(--root "$sel/root" --manifest "$sel/manifest" --out "$sel/out" --records "$sel/records"
  --bin "$bin" --dry-run)
expected="x/failed.wav
x/aborted.wav
x/not-started.wav
x/early.wav
x/started.wav
x/no-record.wav
x/no-status.wav
x/cut.wav
#1 side.wav
$latin1_e9
fa/sub/2.wav
fb/sub/3.wav
fc/1.wav"
expect_eq "tapes to send again" "$expected" \
  "$("$here/resubmit-failed.sh" "${sel_args[@]}" 2>"$scratch/stderr")"
grep -q "not a whole status, passed over: .*$(basename -- "$(status_file "$mine" x/cut.wav)")" \
  "$scratch/stderr" || fail "a status cut short is not named: $(cat "$scratch/stderr")"
expect_eq "tapes to send again with --also-refused" \
  "$(printf '%s\n' "$expected" | sed 's|^x/early.wav$|&\nx/refused.wav|')" \
  "$("$here/resubmit-failed.sh" "${sel_args[@]}" --also-refused 2>/dev/null)"
printf 'x/done.wav\n/elsewhere/tape.wav\n' >"$sel/outside"
message=$("$here/resubmit-failed.sh" "${sel_args[@]/$sel\/manifest/$sel/outside}" 2>&1) &&
  fail "a manifest line outside --root was taken"
case $message in
  *"'/elsewhere/tape.wav' is not a path inside --root"*) ;;
  *) fail "a manifest line outside --root: $message" ;;
esac

# --- manifests and options at submission, without a cluster ---------------

step "refused manifests, --bin and options leave nothing behind"
man=$scratch/manifests
mkdir -p "$man/root/box/sub" "$man/root/.trash"
for t in box/a.wav box/sub/c.flac box/.hidden.wav box/a_dec.wav box/notes.txt .trash/old.wav \
  "#1 side.wav" "x y.wav"; do
  : >"$man/root/$t"
done
mkfifo "$man/root/fifo.wav"
mkdir -p "$man/root/nl"
: >"$man/root/nl/$(printf 'a\nb.wav')"
# MANIFEST-LINES | --bin | DECODE-OPTIONS | what the refusal says
while IFS='|' read -r lines bin_dir opts expected; do
  printf "$lines" >"$man/case"
  read -r -a opt_words <<<"$opts"
  message=$("$here/submit-decode.sh" --root "$man/root" --manifest "$man/case" --out "$man/out" \
    --records "$man/records" --bin "${bin_dir:-$bin}" -- "${opt_words[@]}" 2>&1) && status=0 || status=$?
  [ "$status" -eq 2 ] || fail "manifest '$lines', --bin '$bin_dir', options '$opts': status $status"
  [[ $message == *"$expected"* ]] ||
    fail "manifest '$lines', --bin '$bin_dir', options '$opts': expected '$expected', got: $message"
  [ -e "$man/out" ] || [ -e "$man/records" ] &&
    fail "manifest '$lines', --bin '$bin_dir', options '$opts': refused, yet made $man/out or $man/records"
  rm -rf -- "$man/out" "$man/records"
done <<T
box/a.wav\n../up.wav\n|||line 2: '../up.wav' leaves --root
/elsewhere/tape.wav\n|||'/elsewhere/tape.wav' is not a path inside --root
box/a.wav\nbox/missing.wav\n|||line 2: 'box/missing.wav': no such file or folder
fifo.wav\n|||'fifo.wav' is neither a file nor a folder
nl\n|||\$'nl/a\\nb.wav' has a line break in its name
box/a.wav\n|$man||no kalvo-decode program in '$man'
box/a.wav\n||-f|cannot pass '-f'
box/a.wav\n||-m ii --force|cannot pass '--force'
box/a.wav\n||-qf|cannot pass '-qf'
box/a.wav\n||-o x.wav|cannot pass '-o'
box/a.wav\n||--output-dir=x|cannot pass '--output-dir=x'
box/a.wav\n||-d x|cannot pass '-d'
box/a.wav\n||-j 2|give --cpus N
box/a.wav\n||--report r.jsonl|cannot pass '--report'
box/a.wav\n||--meters m.csv|cannot pass '--meters'
box/a.wav\n||--calibrate|cannot pass '--calibrate'
box/a.wav\n||--help|cannot pass '--help'
box/a.wav\n||-m ii tape.wav|'tape.wav' is not an option
box/a.wav\n||-m zz|kalvo-decode refuses the options '-m zz': --mode
box/a.wav\n||--mystery|kalvo-decode refuses the options '--mystery'
T
rm -rf -- "$man/root/nl" "$man/root/fifo.wav"

# --- a collection ----------------------------------------------------------

step "making 8 tapes, one of them damaged"
root=$scratch/tapes
ref=$scratch/reference
decode_opts=(-m ii -l -6.5)
# Two "side a.wav" in two boxes: their outputs must not meet. A tape named
# like a comment, two names that are not UTF-8, and a tape in a subfolder of
# a folder line (box3) are tapes like the others.
tapes=("box1/side a.wav" box1/b.wav "box2/side a.wav" box2/e.wav box3/sub/f.wav "#1 side.wav"
  "$(printf 'caf\350.wav')" "$(printf 'caf\351.wav')")
seconds=1
for t in "${tapes[@]}"; do
  mkdir -p -- "$root/$(dirname -- "$t")" "$ref/$(dirname -- "$t")"
  "$bin/kalvo-testsignal" programme -r 96000 -b 24 -s "$seconds" -o "$scratch/clean.wav" -f >/dev/null
  "$bin/kalvo-encode" -q "${decode_opts[@]}" -f -o "$root/$t" "$scratch/clean.wav"
  "$bin/kalvo-decode" -q "${decode_opts[@]}" -o "$ref/${t%.wav}_dec.wav" "$root/$t"
  seconds=$((seconds % 4 + 1))
done
printf '%s\n' "${tapes[@]:0:4}" box3 "${tapes[@]:5}" >"$scratch/manifest"
damaged=box2/e.wav
cp -- "$root/$damaged" "$scratch/whole.wav"
damage() { head -c 100000 -- "$scratch/whole.wav" >"$root/$damaged"; }
mend() { cp -- "$scratch/whole.wav" "$root/$damaged"; }
damage
# OUTCOME TAPE of each tape after a run with the damaged tape, sorted.
first_run=$({
  printf 'done %s\n' "${tapes[@]:0:3}" "${tapes[@]:4}"
  echo "input_ends_early $damaged"
} | sort)

# --- Slurm -----------------------------------------------------------------

step "starting munged, slurmctld and slurmd in $scratch"
start_daemons

# After the daemons start: a dry run asks the controller for MaxArraySize.
step "submit-decode.sh --dry-run: a manifest as the user means it"
# CRLF line ends, spaces around a line, "./" for the whole root, a comment,
# a tape named like one, and tapes named twice.
printf '%s\r\n' "# tapes" " box/a.wav " "./x y.wav" "#1 side.wav" "./" "" >"$man/crlf"
man_args=(--root "$man/root" --out "$man/out" --records "$man/records" --bin "$bin" --per-task 3)
dry=$("$here/submit-decode.sh" "${man_args[@]}" --manifest "$man/crlf" --dry-run -- -m ii \
  --plot "$man/plots" --batch-report "$man/pages" 2>&1) || fail "a dry run of a CRLF manifest failed: $dry"
expect_eq "the dry run's split" "array 1 task 0: box/a.wav
array 1 task 0: x y.wav
array 1 task 0: #1 side.wav
array 1 task 1: box/sub/c.flac" "$(grep '^array ' <<<"$dry")"
case $dry in
  *$'\n'"sbatch --parsable --array=0-1 --cpus-per-task=1 "*" $here/decode-array.sbatch "*" $man/plots $man/pages -- -m ii"$'\n'*) ;;
  *) fail "the dry run prints no sbatch line of the array: $dry" ;;
esac
case $dry in
  *$'\n'"sbatch --dependency=afterany:JOB... --parsable "*" $here/join-pages.sh $man/pages $bin") ;;
  *) fail "the dry run prints no sbatch line of the pages: $dry" ;;
esac
for made in out records plots pages; do
  [ -e "$man/$made" ] && fail "the dry run made $man/$made"
done

out=$scratch/decoded
records=$scratch/records
collection=$(collection_of "$root" "$out" "$records")
plots=$scratch/plots
pages=$scratch/pages
batch=(--root "$root" --manifest "$scratch/manifest" --out "$out" --records "$records"
  --per-task 2 --bin "$bin" --wait -- "${decode_opts[@]}" --plot "$plots" --batch-report "$pages")

step "job array: 8 tapes in 4 tasks of 2"
if "$here/submit-decode.sh" "${batch[@]}"; then
  fail "the array with a damaged tape ended with status 0"
fi
expect_eq "report files (one per task)" 4 "$(find "$records/reports" -name '*.jsonl' | wc -l)"
expect_eq "statuses of the first run" "$first_run" "$(statuses "$collection" "${tapes[@]}" | sort)"
expect_outputs "$out" "${tapes[@]:0:3}" "${tapes[@]:4}"
expect_eq "task logs and the pages' log" 5 "$(find "$records/logs" -name '*.out' | wc -l)"
for box in box1 box2; do
  [ -s "$plots/$box/side a_dec.png" ] || fail "no picture $plots/$box/side a_dec.png"
done
cmp -s -- "$plots/box1/side a_dec.png" "$plots/box2/side a_dec.png" &&
  fail "the pictures of box1/side a.wav and box2/side a.wav are one"
expect_eq "rows of the collection's page" "$(expected_rows "$out" input_ends_early "${tapes[@]}")" \
  "$(page_rows "$pages/index.html")"
expect_eq "rows of box1's page" "$(expected_rows "$out" - "${tapes[@]:0:2}")" \
  "$(page_rows "$pages/tapes/box1/index.html")"
expect_own_pictures "$pages/index.html"

step "resubmit-failed.sh after mending $damaged"
mend
before=$(find "$records/reports" -name '*.jsonl' | sort)
"$here/resubmit-failed.sh" "${batch[@]}" || fail "the re-run of the mended tape failed"
new_reports=$(comm -13 <(echo "$before") <(find "$records/reports" -name '*.jsonl' | sort))
expect_eq "report files of the re-run (one task)" 1 "$(printf '%s' "$new_reports" | grep -c .)"
expect_eq "status of the re-run" "done $damaged" "$(statuses "$collection" "$damaged")"
expect_eq "the re-run's manifest" "$damaged" "$(cat -- "$(ls -t "$records"/manifests/*.txt | head -n 1)")"
expect_outputs "$out" "$damaged"
expect_eq "rows of the collection's page after the re-run" "$(expected_rows "$out" done "${tapes[@]}")" \
  "$(page_rows "$pages/index.html")"

step "resubmit-failed.sh with nothing left to do"
before_manifests=$(ls "$records/manifests" | wc -l)
message=$("$here/resubmit-failed.sh" "${batch[@]}" 2>&1) || fail "resubmit with nothing to do failed"
case $message in *"nothing to submit again"*) ;; *) fail "resubmit with nothing to do said: $message" ;; esac
expect_eq "manifests after a resubmit with nothing to do" "$before_manifests" "$(ls "$records/manifests" | wc -l)"

step "the whole array again passes over every tape"
stamps=$(find "$out" -name '*_dec.wav' -printf '%T@.%i %p\n' | sort)
# Without the pages this time: a last step costs a minute of Slurm's polling.
"$here/submit-decode.sh" "${batch[@]:0:${#batch[@]}-4}" || fail "the second run of the array failed"
expect_eq "statuses of the second run" "$(printf 'already_done %s\n' "${tapes[@]}" | sort)" \
  "$(statuses "$collection" "${tapes[@]}" | sort)"
expect_eq "outputs after the second run (times, inodes)" "$stamps" \
  "$(find "$out" -name '*_dec.wav' -printf '%T@.%i %p\n' | sort)"

stop_daemons

# --- GNU parallel ----------------------------------------------------------

step "GNU parallel on this machine, one damaged tape"
damage
pout=$scratch/decoded-parallel
precords=$scratch/records-parallel
pcollection=$(collection_of "$root" "$pout" "$precords")
ppages=$scratch/pages-parallel
pbatch=(--root "$root" --manifest "$scratch/manifest" --out "$pout" --records "$precords"
  --bin "$bin" --sshlogin : --jobs 2 -- "${decode_opts[@]}" --batch-report "$ppages")
if "$here/decode-parallel.sh" "${pbatch[@]}"; then
  fail "parallel with a damaged tape ended with status 0"
fi
joblog=$precords/parallel.joblog
# Seq and Exitval of each job, by sequence number (tape order of the manifest).
jobs_in_log() { awk -F'\t' 'NR > 1 { print $1, $7 }' "$joblog" | sort -n; }
expect_eq "joblog of the first run" "1 0
2 0
3 0
4 1
5 0
6 0
7 0
8 0" "$(jobs_in_log)"
expect_eq "statuses of the parallel run" "$first_run" "$(statuses "$pcollection" "${tapes[@]}" | sort)"

step "GNU parallel --resume-failed after mending $damaged"
mend
"$here/decode-parallel.sh" "${pbatch[@]}" || fail "parallel's re-run failed"
expect_eq "joblog after the re-run (only job 4 again)" "1 0
2 0
3 0
4 0
4 1
5 0
6 0
7 0
8 0" "$(jobs_in_log)"
expect_outputs "$pout" "${tapes[@]}"
expect_eq "rows of the parallel collection's page" "$(expected_rows "$pout" done "${tapes[@]}")" \
  "$(page_rows "$ppages/index.html")"
expect_own_pictures "$ppages/index.html"
expect_eq "status after parallel's re-run" "done $damaged" "$(statuses "$pcollection" "$damaged")"

[ "$failures" -eq 0 ]
