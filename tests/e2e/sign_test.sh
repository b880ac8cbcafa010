#!/usr/bin/env bash
# The release's signing step with throw-away certificates made here by openssl: a PEM
# certificate and key, a password-protected PKCS#12 bundle, none at all, and a key that
# does not belong to the certificate.
#   tests/e2e/sign_test.sh PROGRAM.exe
set -euo pipefail
exe=$(realpath "$1")
sign=$(realpath "$(dirname "$0")/../../scripts/sign-exe.sh")
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || { echo "osslsigncode or openssl missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

throwaway() {  # throwaway NAME: NAME.pem and NAME.key, self-signed for code signing, two days
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=Lirvano throw-away $1" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
}
throwaway signer
throwaway other

LIRVANO_SIGN_CERT=signer.pem LIRVANO_SIGN_KEY=signer.key "$sign" "$exe" pem.exe 2>pem.log
check "PEM: said so" grep -q "lirvano.exe signed with signer.pem" pem.log
check "PEM: the signature verifies against the certificate" \
  sh -c 'osslsigncode verify -CAfile signer.pem -in pem.exe 2>&1 | grep -q "Signature verification: ok"'
check "PEM: signed by the throw-away signer" \
  sh -c 'osslsigncode verify -CAfile signer.pem -in pem.exe 2>&1 | grep -q "CN=Lirvano throw-away signer"'
check "PEM: the signature does not verify against another certificate" \
  sh -c '! osslsigncode verify -CAfile other.pem -in pem.exe >/dev/null 2>&1'

openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.pfx -passout pass:s3cret 2>/dev/null
LIRVANO_SIGN_PFX=signer.pfx LIRVANO_SIGN_PASS=s3cret "$sign" "$exe" pfx.exe 2>pfx.log
check "PKCS#12 with a password: the signature verifies" \
  sh -c 'osslsigncode verify -CAfile signer.pem -in pfx.exe 2>&1 | grep -q "Signature verification: ok"'
check "PKCS#12: the password is not on osslsigncode's command line" sh -c '! grep -q s3cret pfx.log'

env -u LIRVANO_SIGN_CERT -u LIRVANO_SIGN_KEY -u LIRVANO_SIGN_PFX "$sign" "$exe" none.exe 2>none.log
check "no certificate: says the program is not signed" grep -q "lirvano.exe is NOT signed: no certificate given" none.log
check "no certificate: the program is copied unchanged" cmp -s "$exe" none.exe

check "a key that is not the certificate's: the step fails" \
  sh -c "! LIRVANO_SIGN_CERT=signer.pem LIRVANO_SIGN_KEY=other.key '$sign' '$exe' wrong.exe 2>/dev/null"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
