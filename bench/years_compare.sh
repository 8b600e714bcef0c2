#!/usr/bin/env bash
# The years bench against an older build and a newer one in one run, side by side.
#   bash bench/years_compare.sh OLD_COMMIT [NEW_COMMIT] [-- bench_years options]
# OLD_COMMIT's tovra-serve is built in a scratch worktree under /tmp (only that target,
# -j2) and kept in the shop cache for the next run. Without NEW_COMMIT the new side is
# this checkout's build/ (tovra-serve and bench_years are built there first); with it,
# NEW_COMMIT's server is built the same way as the old one. bench_years always comes from
# this checkout. Default sizes: day,year,5y (pass --sizes to choose); the shops are built
# once with the old build's schema and cached in $TOVRA_BENCH_CACHE (else /tmp/tovra-years).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { sed -n '2,9p' "$0"; exit 2; }
old=$1
shift
new=""
if [ $# -ge 1 ] && [ "$1" != "--" ]; then
  new=$1
  shift
fi
[ $# -ge 1 ] && [ "$1" = "--" ] && shift

cache=${TOVRA_BENCH_CACHE:-/tmp/tovra-years}
mkdir -p "$cache"

# The tovra-serve of COMMIT, built once and kept as $cache/serve-SHA; prints its path.
serve_of() {
  local sha
  sha=$(git rev-parse --verify "$1^{commit}")
  local kept="$cache/serve-$sha"
  if [ ! -x "$kept" ]; then
    local tree="/tmp/tovra-years-tree-$sha"
    git worktree remove --force "$tree" 2> /dev/null || rm -rf "$tree"
    git worktree add --detach "$tree" "$sha" > /dev/null
    (cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_BUILD_TESTS=OFF \
      -DTOVRA_BUILD_DESKTOP=OFF -DTOVRA_BUILD_FUZZER=OFF > "$tree.log" 2>&1 &&
      cmake --build "$tree/build" -j2 --target tovra-serve >> "$tree.log" 2>&1) ||
      { echo "building $1 failed, see $tree.log" >&2; exit 1; }
    cp "$tree/build/bench/tovra-serve" "$kept.part"
    mv "$kept.part" "$kept"
    git worktree remove --force "$tree"
  fi
  echo "$kept"
}

old_serve=$(serve_of "$old")
cmake --build build -j2 --target bench_years tovra-serve > /dev/null
if [ -n "$new" ]; then
  new_serve=$(serve_of "$new")
  new_name="new $(git rev-parse --short "$new")"
else
  new_serve=build/bench/tovra-serve
  new_name="new (this checkout)"
fi

has_sizes=no
for a in "$@"; do [ "$a" = "--sizes" ] && has_sizes=yes; done
sizes=()
[ $has_sizes = yes ] || sizes=(--sizes day,year,5y)

exec build/bench/bench_years --serve "old $(git rev-parse --short "$old")=$old_serve" \
  --serve "$new_name=$new_serve" "${sizes[@]}" "$@"
