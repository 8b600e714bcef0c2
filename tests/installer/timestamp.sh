#!/usr/bin/env bash
# Time-stamped signatures outlive their certificate: with a code-signing certificate
# valid for one day, a CA and a time-stamping authority (RFC 3161 over HTTP on the
# loopback) all made here,
#  - a signature without a time stamp verifies now and no longer five days later;
#  - scripts/sign-exe -ts signs with a stamp from the local authority, and that signature
#    verifies five days later too;
#  - an authority that cannot be reached fails the signing and leaves the file unsigned.
#   timestamp.sh SIGN_SCRIPT [EXE]   (no EXE: a small program built here with mingw-w64)
set -euo pipefail
sign=$1
tmp=$(mktemp -d)
tsa_pid=
cleanup() {
  if [ -n "$tsa_pid" ]; then kill "$tsa_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

if [ -n "${2:-}" ]; then
  osslsigncode remove-signature -in "$2" -out "$tmp/program.exe" > /dev/null 2>&1 || cp "$2" "$tmp/program.exe"
else
  printf 'int main(void) { return 0; }\n' > "$tmp/program.c"
  x86_64-w64-mingw32-gcc -o "$tmp/program.exe" "$tmp/program.c" || fail "mingw-w64 could not build a program"
fi

step "a CA, a one-day code-signing certificate and a time-stamping authority"
. "$(dirname "$0")/test_certificate.sh"
code_signing_certificate 30 1
issue tsa "/CN=Tovra Test TSA" 30 tsa_cert || fail "openssl could not make the TSA certificate"
cat "$tmp/tsa.pem" "$tmp/ca.pem" > "$tmp/tsa_chain.pem"
cat > "$tmp/tsa.cnf" <<CNF
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = $tmp
serial = \$dir/tsa_serial
signer_cert = \$dir/tsa.pem
certs = \$dir/tsa_chain.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
ordering = no
tsa_name = yes
ess_cert_id_chain = no
CNF
echo 01 > "$tmp/tsa_serial"
python3 "$(dirname "$0")/tsa/tsa_server.py" "$tmp/tsa.cnf" "$tmp/tsa_port" &
tsa_pid=$!
for _ in $(seq 100); do [ -s "$tmp/tsa_port" ] && break; sleep 0.05; done
[ -s "$tmp/tsa_port" ] || fail "the time-stamping authority did not start"
tsa_url="http://127.0.0.1:$(cat "$tmp/tsa_port")/"

past_the_end=$(( $(date +%s) + 5 * 86400 ))
# Verified against the test's CA (and its authority), at the time $2 when given.
verified() {
  osslsigncode verify -CAfile "$tmp/ca.pem" -TSA-CAfile "$tmp/ca.pem" ${2:+-time "$2"} -in "$1" \
    > "$tmp/verify.txt" 2>&1
}

step "without a time stamp the signature ends with the certificate"
cp "$tmp/program.exe" "$tmp/plain.exe"
bash "$sign" "$tmp/code.p12" "$tmp/password" "$tmp/plain.exe" || fail "sign-exe failed"
verified "$tmp/plain.exe" || fail "the unstamped signature does not verify now: $(tail -n 5 "$tmp/verify.txt")"
! verified "$tmp/plain.exe" "$past_the_end" || fail "an unstamped signature verifies after the certificate's end"

step "with a time stamp it still verifies after the certificate's end"
cp "$tmp/program.exe" "$tmp/stamped.exe"
bash "$sign" -ts "$tsa_url" "$tmp/code.p12" "$tmp/password" "$tmp/stamped.exe" || fail "sign-exe -ts failed"
verified "$tmp/stamped.exe" || fail "the stamped signature does not verify now: $(tail -n 5 "$tmp/verify.txt")"
grep -qi "timestamp" "$tmp/verify.txt" || fail "no time stamp in the signature: $(cat "$tmp/verify.txt")"
verified "$tmp/stamped.exe" "$past_the_end" ||
  fail "the stamped signature does not verify after the certificate's end: $(tail -n 8 "$tmp/verify.txt")"

step "an authority that cannot be reached fails the signing"
kill "$tsa_pid"
wait "$tsa_pid" 2>/dev/null || true
tsa_pid=
cp "$tmp/program.exe" "$tmp/unreached.exe"
if bash "$sign" -ts "$tsa_url" "$tmp/code.p12" "$tmp/password" "$tmp/unreached.exe" 2> "$tmp/sign.err"; then
  fail "signing succeeded without its time stamp"
fi
grep -qF "with a time stamp from $tsa_url" "$tmp/sign.err" || fail "the failure does not name the authority: $(cat "$tmp/sign.err")"
cmp -s "$tmp/program.exe" "$tmp/unreached.exe" || fail "the file changed although the signing failed"
echo "signing: time stamps passed"
