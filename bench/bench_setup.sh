# Sourced by the shell benches: a scratch folder $work, removed at the end with every
# process whose id is in pids ended, and the helpers below.
#   . bench/bench_setup.sh

# Stops the bench unless the tool $1 is installed.
need_tool() { command -v "$1" > /dev/null || { echo "$1 is missing (scripts/install-deps)"; exit 1; }; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The servers on the first N cores (srv_cpus), the clients on the next N (cli_cpus); both
# on every core when there are fewer than 2N.
#   split_cores N
split_cores() {
  local n=$1 ncpu
  ncpu=$(nproc)
  if [ "$ncpu" -ge $((2 * n)) ]; then
    srv_cpus="0-$((n - 1))"
    cli_cpus="$n-$((2 * n - 1))"
  else
    srv_cpus="0-$((ncpu - 1))"
    cli_cpus=$srv_cpus
  fi
}

# Starts a harness (PROGRAM... given a data folder, a web folder and --port 0) with the
# bench's configured shop, on the server cores, its output in $work/NAME.out; sets
# port_NAME (empty when it did not listen within SECONDS) and pid_NAME. Not in a
# subshell: the harness's id must reach pids.
#   start_harness NAME DATA WEB SECONDS PROGRAM...
start_harness() {
  local name=$1 data=$2 web=$3 secs=$4
  shift 4
  QX_TOVRA_DIR="$data" taskset -c "$srv_cpus" "$@" --port 0 --web "$web" \
    --setup "Bench Büfə" Aysel 0501234567 sirr1234 1234 > "$work/$name.out" 2> /dev/null &
  pids+=($!)
  printf -v "pid_$name" %s $!
  for _ in $(seq $((secs * 10))); do grep -q listening "$work/$name.out" 2> /dev/null && break; sleep 0.1; done
  printf -v "port_$name" %s "$(awk '/listening/ {print $3}' "$work/$name.out" | tr -d '\r')"
}
