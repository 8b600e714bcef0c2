# Sourced by the signing tests once $tmp is made and fail defined: throwaway certificates
# in $tmp, made with openssl from one configuration, $tmp/cert.cnf, whose extensions
# name each kind (ca, code, tsa_cert).
#   code_signing_certificate CA_DAYS CODE_DAYS
# makes a CA of the test's own ($tmp/ca.pem, ca.key) and a code-signing certificate it
# issued to "Velmora Soft (test)" ($tmp/code.pem), in $tmp/code.p12 with the chain to the
# CA, whose random password is in $tmp/password. make_ca and issue make further ones.

write_cert_config() {
  cat > "$tmp/cert.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tovra Test CA
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
[code]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_cert]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
}
# A self-signed CA valid for DAYS: $tmp/NAME.pem and $tmp/NAME.key.
#   make_ca NAME DAYS
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/$1.key" -out "$tmp/$1.pem" -days "$2" \
    -config "$tmp/cert.cnf" -extensions ca 2>/dev/null
}
# A certificate the CA $tmp/ca issued, valid for DAYS, with the extensions of a kind:
# $tmp/NAME.pem and $tmp/NAME.key.
#   issue NAME SUBJECT DAYS EXTENSIONS
issue() {
  openssl req -newkey rsa:2048 -nodes -keyout "$tmp/$1.key" -out "$tmp/$1.csr" -subj "$2" 2>/dev/null &&
    openssl x509 -req -in "$tmp/$1.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
      -out "$tmp/$1.pem" -days "$3" -extfile "$tmp/cert.cnf" -extensions "$4" 2>/dev/null
}
code_signing_certificate() {
  write_cert_config
  make_ca ca "$1" || fail "openssl could not make the CA"
  issue code "/CN=Velmora Soft (test)" "$2" code || fail "openssl could not make the code-signing certificate"
  printf '%s' "$(openssl rand -hex 16)" > "$tmp/password"
  openssl pkcs12 -export -inkey "$tmp/code.key" -in "$tmp/code.pem" -certfile "$tmp/ca.pem" \
    -out "$tmp/code.p12" -passout "file:$tmp/password" || fail "openssl could not make the PKCS#12 file"
}
