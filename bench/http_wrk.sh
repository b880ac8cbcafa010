#!/usr/bin/env bash
# Requests per second over loopback with keep-alive and 64 connections: the agent's
# GET /app.js and GET /api/check, side by side with nginx (one worker) serving the same file.
# Usage: bench/http_wrk.sh [seconds]   (needs wrk and nginx: apt-get install wrk nginx-light)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
agent=build/linux/agent/lirvano
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

agent_port=18931
nginx_port=18932
"$agent" -tone -no-input -no-browser -pin 424242 -port $agent_port >/dev/null 2>"$work/agent.log" &
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/javascript js; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $PWD/web;
    add_header Cache-Control no-store;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 1

run() {
  local label=$1 url=$2
  local rps
  rps=$(wrk -t4 -c64 -d"${seconds}s" "$url" | awk '/Requests\/sec/ {print $2}')
  printf '%-34s %12s req/s\n' "$label" "$rps"
}
run "agent GET /app.js" "http://127.0.0.1:$agent_port/app.js"
run "nginx GET /app.js (1 worker)" "http://127.0.0.1:$nginx_port/app.js"
run "agent GET /api/check?pin=..." "http://127.0.0.1:$agent_port/api/check?pin=424242"
