#!/usr/bin/env bash
# Signing with a code-signing certificate made here (a CA of the test's own and a
# certificate it issued, in a PKCS#12 file whose password is in a file of its own):
#  - scripts/sign-exe signs the program; makensis, given the installer's SIGN_ settings,
#    signs the installer and the uninstaller it carries; the installer, run under Wine,
#    writes that signed uninstaller and the signed program into the default folder;
#  - osslsigncode verifies all three against the test's CA, and refuses them against
#    another CA and once a byte of the file has changed;
#  - the password appears in none of the signing commands' output.
#   signing.sh FAKE_NETSH_EXE QX_TOVRA_EXE SIGN_SCRIPT MAKENSIS [ARG...] INSTALLER_NSI
set -euo pipefail
fake=$1 program=$2 sign=$3
shift 3
makensis=("${@:1:$#-1}")
nsi=${!#}
. "$(dirname "$0")/wine_prefix.sh" "$fake"

step "a throwaway CA and a code-signing certificate it issued"
. "$(dirname "$0")/test_certificate.sh"
code_signing_certificate 2 2
make_ca other_ca 2 || fail "openssl could not make the other CA"
password=$(cat "$tmp/password")

# Verified against the CA $2.
verified() { osslsigncode verify -CAfile "$2" -in "$1" > "$tmp/verify.txt" 2>&1; }
check_signed() {
  verified "$1" "$tmp/ca.pem" || fail "$1 does not verify: $(tail -n 5 "$tmp/verify.txt")"
  grep -qF "CN=Velmora Soft (test)" "$tmp/verify.txt" || fail "$1: not signed by the test's certificate"
  ! verified "$1" "$tmp/other_ca.pem" || fail "$1 verifies against another CA"
}

step "the program, the installer and its uninstaller, signed"
# The program as the build left it; a build that signs it already gets it back unsigned.
osslsigncode remove-signature -in "$program" -out "$tmp/qx_tovra.exe" > /dev/null 2>&1 ||
  cp "$program" "$tmp/qx_tovra.exe"
! verified "$tmp/qx_tovra.exe" "$tmp/ca.pem" || fail "the unsigned program verifies"
bash "$sign" "$tmp/code.p12" "$tmp/password" "$tmp/qx_tovra.exe" > "$tmp/sign.log" 2>&1 ||
  fail "sign-exe failed: $(cat "$tmp/sign.log")"
check_signed "$tmp/qx_tovra.exe"
setup=$tmp/velmora-tovra-setup.exe
"${makensis[@]}" -DPROGRAM="$tmp/qx_tovra.exe" -DOUTFILE="$setup" -DSIGN_PKCS12="$tmp/code.p12" \
  -DSIGN_PASSWORD_FILE="$tmp/password" "$nsi" >> "$tmp/sign.log" 2>&1 ||
  fail "makensis failed: $(cat "$tmp/sign.log")"
check_signed "$setup"
! grep -qF "$password" "$tmp/sign.log" || fail "the password is in the signing output"

step "the install writes the signed program and uninstaller"
timeout 120 "$run" "$setup" /S || fail "the signed setup.exe /S failed"
dir="$WINEPREFIX/drive_c/Program Files/Velmora Tovra"
cmp -s "$dir/qx_tovra.exe" "$tmp/qx_tovra.exe" || fail "the installed program is not the signed one"
check_signed "$dir/uninstall.exe"

step "a changed byte breaks the signature"
cp "$setup" "$tmp/changed.exe"
byte=$(od -An -tu1 -j4096 -N1 "$tmp/changed.exe" | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 255)))" | dd of="$tmp/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
cmp -s "$setup" "$tmp/changed.exe" && fail "the byte did not change"
! verified "$tmp/changed.exe" "$tmp/ca.pem" || fail "a changed installer still verifies"
echo "installer: signing passed"
