#!/usr/bin/env bash
# The final step of a batch with --batch-report PAGES: the pages that the
# jobs wrote, one per job and output folder (PAGES/runs/JOB/FOLDER/index.html,
# see decode-lines.sh), joined by kalvo-decode --join-reports into
#
#   PAGES/tapes/FOLDER/index.html   each output folder's page
#   PAGES/index.html                the collection's page
#
# A later page's row of an output replaces an earlier one's (pages are taken
# oldest first), so a tape decoded again shows its latest run; every picture
# stays where its job drew it, linked from the new pages. Run after the jobs:
# submit-decode.sh submits it with --dependency=afterany on the arrays,
# decode-parallel.sh runs it at its end. Can be run again by hand at any time.
#
#   join-pages.sh PAGES BIN
#
# Exit status 0 when every page was written, 1 when one was not (its error
# is printed), 2 for a wrong command line.
#SBATCH --job-name=kalvo-pages
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: ${0##*/} PAGES BIN" >&2
  exit 2
fi
pages=$1 bin=$2
runs=$pages/runs
# A command line holds this many pages at most.
chunk=500

if [ ! -d "$runs" ]; then
  echo "${0##*/}: no pages of jobs in $runs" >&2
  exit 1
fi

# Each run page, oldest first, grouped by its output folder.
declare -A slot
folders=()
lists=()
while IFS= read -r -d '' entry; do
  path=${entry#* }            # JOB/FOLDER/index.html
  place=${path#*/}
  place=${place%index.html}
  place=${place%/}            # FOLDER, or empty for OUT itself
  if [ -z "${slot[x$place]+set}" ]; then
    slot[x$place]=${#folders[@]}
    folders+=("$place")
    lists+=('')
  fi
  lists[${slot[x$place]}]+=$runs/$path$'\n'
done < <(find "$runs" -mindepth 2 -type f -name index.html -printf '%T@ %P\0' | sort -z -n)

# join PAGE-DIR PAGE...: one page of the pages given, in chunks.
join() {
  local into=$1 i part
  shift
  for ((i = 0; i < $#; i += chunk)); do
    part=("${@:i+1:chunk}")
    # Each chunk after the first adds to the page made so far.
    [ "$i" -eq 0 ] || part=("$into/index.html" "${part[@]}")
    "$bin/kalvo-decode" -q --batch-report "$into" --join-reports "${part[@]}" || return 1
  done
}

status=0
folder_pages=()
while IFS= read -r n; do
  mapfile -t list < <(printf '%s' "${lists[n]}")
  into=$pages/tapes${folders[n]:+/${folders[n]}}
  if join "$into" "${list[@]}"; then
    folder_pages+=("$into/index.html")
  else
    status=1
  fi
done < <(for n in "${!folders[@]}"; do printf '%s\t%s\n' "${folders[n]}" "$n"; done |
  LC_ALL=C sort | sed 's/.*\t//')
if [ ${#folder_pages[@]} -gt 0 ] && join "$pages" "${folder_pages[@]}"; then
  echo "${0##*/}: $pages/index.html: the pages of ${#folder_pages[@]} of ${#folders[@]} output folders" >&2
else
  status=1
fi
exit "$status"
