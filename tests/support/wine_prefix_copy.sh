# Sourced by the Windows tests that need a Wine prefix of their own.
#   copy_wine_prefix SHARED_PREFIX NEW_PREFIX
# Links the shared prefix into NEW_PREFIX file by file; the registry, which Wine rewrites,
# is a copy. The shared prefix's Wine server may be saving a registry meanwhile (an
# earlier test's server lingers a few seconds), into a temporary file it renames over
# the .reg file: that file may vanish under the copy and is no part of the prefix. Any
# other failure of the copy is reported and returns 1.
copy_wine_prefix() {
  local shared=$1 new=$2 err
  err=$(cp -al "$shared" "$new" 2>&1) || {
    if printf '%s\n' "$err" | grep -v "/reg[0-9a-f]*\.tmp': No such file or directory$" | grep -q .; then
      echo "FAIL: the Wine prefix could not be copied: $err" >&2
      return 1
    fi
  }
  rm -f "$new"/reg*.tmp
  local reg
  for reg in "$new"/*.reg; do cp --remove-destination "$shared/$(basename "$reg")" "$reg"; done
}
