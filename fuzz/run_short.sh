#!/usr/bin/env bash
# One short fuzzing run, as CTest's <target>_short runs it:
#   run_short.sh <fuzz binary> <committed corpus> <scratch directory> <seconds>
# New inputs go to a scratch copy of the corpus, never into the committed one. A crash ends the
# run with a non-zero status and leaves the input as <scratch>/crash-<sha1>.
set -euo pipefail
binary=$1 corpus=$2 scratch=$3 seconds=$4
rm -rf "$scratch"
mkdir -p "$scratch/corpus"
cp -r "$corpus/." "$scratch/corpus/"
exec "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
  "$scratch/corpus"
