#!/usr/bin/env bash
# Signs a Windows program with Debian's osslsigncode when a certificate is given in the
# environment, and copies it unsigned (saying so) when none is:
#   scripts/sign-exe.sh IN.exe OUT.exe
#   LIRVANO_SIGN_CERT=cert.pem LIRVANO_SIGN_KEY=key.pem   a PEM certificate (chain) and its key
#   LIRVANO_SIGN_PFX=bundle.pfx                           or a PKCS#12 bundle
#   LIRVANO_SIGN_PASS=...                                 the key's or bundle's password, if any
#   LIRVANO_SIGN_TIMESTAMP=http://...                     a timestamp server (needs the network)
# A signature lets SmartScreen build up a reputation for the publisher instead of for every
# new build, and is what Smart App Control asks of a program from the internet.
set -euo pipefail
in=$1
out=$2

if [ -z "${LIRVANO_SIGN_PFX:-}" ] && { [ -z "${LIRVANO_SIGN_CERT:-}" ] || [ -z "${LIRVANO_SIGN_KEY:-}" ]; }; then
  cp "$in" "$out"
  echo "lirvano.exe is NOT signed: no certificate given (LIRVANO_SIGN_CERT and LIRVANO_SIGN_KEY, or LIRVANO_SIGN_PFX)" >&2
  exit 0
fi
command -v osslsigncode >/dev/null || { echo "osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

args=(sign -h sha256 -n Lirvano -in "$in" -out "$out")
if [ -n "${LIRVANO_SIGN_PFX:-}" ]; then
  args+=(-pkcs12 "$LIRVANO_SIGN_PFX")
else
  args+=(-certs "$LIRVANO_SIGN_CERT" -key "$LIRVANO_SIGN_KEY")
fi
# The password goes through a file, not the command line that other users can read.
if [ -n "${LIRVANO_SIGN_PASS:-}" ]; then
  pass=$(mktemp)
  trap 'rm -f "$pass"' EXIT
  printf '%s' "$LIRVANO_SIGN_PASS" >"$pass"
  args+=(-readpass "$pass")
fi
[ -z "${LIRVANO_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$LIRVANO_SIGN_TIMESTAMP")
rm -f "$out"
osslsigncode "${args[@]}" >&2
echo "lirvano.exe signed with ${LIRVANO_SIGN_PFX:-$LIRVANO_SIGN_CERT}" >&2
