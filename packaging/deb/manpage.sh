#!/usr/bin/env bash
# Writes lirvano(1) in man(7) format to standard output; its options come from the table
# under "## Options" in the README, so that the two cannot drift apart.
#   packaging/deb/manpage.sh README.md VERSION DATE
set -euo pipefail
readme=$1 version=$2 date=$3

cat <<EOF2
.TH LIRVANO 1 "$date" "lirvano $version" "User Commands"
.SH NAME
lirvano \\- phone as wireless speaker, keyboard and touchpad for this PC
.SH SYNOPSIS
.B lirvano
.RI [ options ]
.SH DESCRIPTION
.B lirvano
captures what the PC plays, cuts it into 10 ms packets and streams them over
WebSocket to every phone that opened its page, and injects the keys, text,
clicks, pointer motion and wheel the phones send. It prints a PIN, the phone's
address and a QR code of it, and opens a pairing page in the PC's browser.
The phone page is served over plain HTTP on the same port.
.PP
Input reaches an X11 session through XTest and a Wayland session through the
compositor's virtual keyboard and pointer; the line "Jalur" of the banner says
which is in use, or that none reaches the session's windows.
.SH OPTIONS
EOF2
awk '
  /^## Options/ { inside = 1; next }
  inside && /^## / { exit }
  inside && /^\| `-/ {
    n = split($0, cell, "|")
    option = cell[2]; meaning = cell[3]
    gsub(/^ +| +$/, "", option); gsub(/^ +| +$/, "", meaning)
    gsub(/`/, "", option); gsub(/`/, "", meaning)
    split(option, words, " ")
    flag = words[1]; gsub(/-/, "\\-", flag)
    printf ".TP\n.B %s", flag
    if (words[2] != "") printf " \\fI%s\\fR", words[2]
    printf "\n%s\n", meaning
  }' "$readme"
cat <<'EOF2'
.SH EXIT STATUS
0 after Ctrl+C (or SIGTERM) and after \-h; 1 after a fatal error; 2 when the
command line cannot be read.
.SH SECURITY
Whoever knows the PIN can type and click on the PC and hears its sound. The
traffic is not encrypted: use the agent on a network you trust.
.SH FILES
.TP
.I /lib/udev/rules.d/70\-lirvano\-uinput.rules
gives the user at the seat write access to /dev/uinput.
EOF2
