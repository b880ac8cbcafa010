#!/bin/sh
# The loopback capture against a real audio stack: a private PulseAudio daemon with a null
# sink gives wine 8 a default output device, so an attempt gets through Activate,
# GetMixFormat and Initialize. wine has no render loopback, so GetService then fails
# (0x88890003) and Run retries once a second; the test in lirvano_tests checks exactly that.
#
# usage: capture_pulse.sh WINE_RUNNER TESTS_EXE WINEPREFIX
# Exit 77 (skipped) when pulseaudio is not installed.
set -eu
runner=$1 tests_exe=$2
export WINEPREFIX="$3"

command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio not installed: skipped"; exit 77; }

# Nothing of the daemon's or wine's lands in the real home.
dir=$(mktemp -d "${TMPDIR:-/tmp}/lirvano-pulse.XXXXXX")
mkdir -m 700 "$dir/home" "$dir/run"
pulse_pid=
cleanup() {
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

socket="$dir/native"
# stdio away from ctest's pipe, or ctest waits for the daemon.
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    -L "module-null-sink sink_name=nullsink" -L module-always-sink \
    </dev/null >"$dir/pulse.log" 2>&1 &
pulse_pid=$!

tries=0
until [ -S "$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$pulse_pid" 2>/dev/null; then
        echo "pulseaudio did not start:"; cat "$dir/pulse.log"; exit 1
    fi
    sleep 0.1
done

HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$socket" LIRVANO_EXPECT_SOUND_SERVER=1 \
    "$runner" "$tests_exe" --gtest_filter=WasapiOnThisSystem.WithSoundServerFailsAtTheCaptureService
