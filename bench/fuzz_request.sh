#!/usr/bin/env bash
# Runs the request fuzzer for a while (default 300 s) on a scratch copy of its seed
# corpus and prints the execution count and any finding.
#   bash bench/fuzz_request.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-300}
build=${2:-build}
fuzzer="$build/fuzz/fuzz_request"
[ -x "$fuzzer" ] || { echo "fuzz_request not built (needs clang and libFuzzer)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/server/fuzz/seeds/* "$work/"
mkdir -p "$work/findings"
set +e
TZ=UTC "$fuzzer" "$work" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" > "$work/log" 2>&1
rc=$?
set -e
grep -E "stat::number_of_executed_units|stat::peak_rss_mb|^#[0-9]+ +DONE" "$work/log" || tail -20 "$work/log"
if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  echo "FINDING (exit $rc):"
  grep -E "ERROR|SUMMARY|==[0-9]+==" "$work/log" | head -20
  mkdir -p fuzz-findings && cp "$work/findings/"* fuzz-findings/ 2>/dev/null || true
  exit 1
fi
echo "no finding in ${secs}s"
