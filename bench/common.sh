# shellcheck shell=bash disable=SC2034,SC2154  # sets variables for its callers and reads their $runs
# Sourced by bench/compare-gzip and bench/compare-peers: the scratch folder
# with the JOV binary under test, the standard corpus joined into one input,
# and the timing of one command over several runs. Needs bash and GNU time
# (Debian package `time`); callers run with `set -euo pipefail`.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_time_tool=/usr/bin/time

# bench_setup NAME JOV: NAME is the calling script's, for its messages. Makes
# the scratch folder ($scratch, removed on exit) and copies the JOV binary there with the plug-in library beside it, since
# `JOV u` extracts into the program's own folder; sets $jov and $jov_build_bin
# (the folder of the given binary, where its build keeps its other programs).
bench_setup() {
  local name=$1 library
  [[ -x $bench_time_tool ]] || { echo "$name: needs GNU time at $bench_time_tool (Debian package time)" >&2; exit 2; }
  local binary
  binary=$(readlink -f "$2")
  jov_build_bin=$(dirname "$binary")
  # One name for every script, so that the path JOV stores in its archive,
  # and so the archive's size, is the same in each.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/jov-bench.XXXXXX")
  # shellcheck disable=SC2064  # the folder is known now, and must be the one removed
  trap "rm -rf '$scratch'" EXIT
  mkdir "$scratch/bin" "$scratch/data"
  cp "$binary" "$scratch/bin/"
  shopt -s nullglob
  for library in "$jov_build_bin"/jovpacktc.wcx*; do cp "$library" "$scratch/bin/"; done
  shopt -u nullglob
  jov="$scratch/bin/$(basename "$binary")"
}

# bench_corpus NAME [COPIES]: writes $input, every corpus file in name order
# without the checksum lists, joined COPIES times (default once); sets
# $input_bytes and $input_kind. Without the corpus folder, the benchmark of the
# same build writes generated stand-ins of the same kinds and sizes instead.
bench_corpus() {
  local name=$1 copies=${2:-1} corpus_dir="$bench_repo/../shared/corpus" once i
  input="$scratch/data/corpus.bin"
  once="$scratch/data/once.bin"
  input_kind="the corpus joined"
  if [[ -d $corpus_dir ]]; then
    find "$corpus_dir" -type f ! -name SHA1SUM ! -name '*.md' -print0 | sort -z | xargs -0 cat > "$once"
  else
    local codec_bench="$jov_build_bin/../bench/codec_bench"
    [[ -x $codec_bench ]] || { echo "$name: no corpus at $corpus_dir, and no $codec_bench to write stand-ins" >&2; exit 2; }
    "$codec_bench" --write-corpus="$once"
    input_kind="generated stand-ins for the corpus, joined"
  fi
  if ((copies == 1)); then
    mv "$once" "$input"
  else
    : > "$input"
    for ((i = 0; i < copies; i++)); do cat "$once" >> "$input"; done
    rm "$once"
    input_kind="$input_kind, $copies times over"
  fi
  input_bytes=$(stat -c %s "$input")
}

# run_timed COMMAND...: runs the command $runs times (after one run not
# counted) and prints "median_seconds peak_kib" of the counted runs. The wall
# time is read around GNU time in nanoseconds (GNU time's own is in 10 ms
# steps); GNU time gives the peak resident set. Standard output of the
# command goes to the file in $redirect.
redirect=/dev/null
run_timed() {
  local record="$scratch/times" peaks="$scratch/peaks" i start end peak
  : > "$record"
  : > "$peaks"
  "$@" > "$redirect" 2>/dev/null
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$bench_time_tool" -f '%M' -a -o "$peaks" "$@" > "$redirect" 2>/dev/null
    end=$(date +%s%N)
    echo $((end - start)) >> "$record"
  done
  peak=$(sort -n "$peaks" | tail -n 1)
  sort -n "$record" | awk -v peak="$peak" '{ t[NR] = $1 }
    END { n = NR; med = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2; printf "%.4f %d\n", med / 1e9, peak }'
}

# a / b to two places, or n/a when b is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# KiB as MiB to one place.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
