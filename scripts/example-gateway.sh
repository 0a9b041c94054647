# The example's tunnel step, sourced by scripts/example.sh (it uses that
# script's $programs, $run, $steps, launch_app and fail).
#
# The company's gateway and a public site run on loopback for the whole run
# (examples/gateway): the gateway has a certificate of its own, which the
# client app's tunnelling policy pins, and the policy sends every request to
# "*.intranet.example" through it with the administrator's header line. In
# the step the host app opens an intranet page and a public page with a URL
# session of its own; the check is that the intranet request reached the
# gateway (with the app's URL and the policy's header lines) and the public
# one went to its own host directly.

gateway_file="$run/gateway.txt"
gateway_pid=
# The pages the user opens; the public site's port is known once it runs.
intranet_page="http://wiki.intranet.example/notes/today?team=field"
public_page=

gateway_start() {
  "$programs/example-gateway" "$run/device" "$gateway_file" 2>"$run/gateway.log" \
    > >(tee -a "$steps" "$run/gateway.out" | indent) &
  gateway_pid=$!
  local i
  for i in $(seq 1 300); do
    [ -s "$gateway_file" ] && break
    kill -0 "$gateway_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$gateway_file" ]; then
    fail "the example's gateway did not start (see $run/gateway.log)"
    return
  fi
  public_page="http://www.example.org:$(sed -n 's/^sitePort=//p' "$gateway_file")/news"
}

gateway_end() {
  if [ -n "${gateway_pid:-}" ]; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
    gateway_pid=
  fi
}

gateway_step() {
  echo
  echo "=== The tunnel: the host app opens an intranet page and a public one ==="
  echo "The client app's tunnelling policy sends every request to *.intranet.example through the company's gateway"
  echo "gw.example (pinned to its certificate, with the header line X-Example-Department). The host app loads both"
  echo "pages as any app does; the gateway and the public site print each request they receive."
  [ -n "$public_page" ] || { fail "the tunnel step has no gateway"; return; }
  launch_app host 4 "browse $intranet_page $public_page"
}

gateway_check() {
  local file="$run/host-4.steps" received site
  [ -s "$file" ] || { fail "the tunnel step printed nothing"; return; }
  grep -qF "[host] loaded url=$intranet_page | status=200 | body=Today's notes from the intranet wiki (via the gateway, for $intranet_page)" "$file" ||
    fail "the tunnel step: the host app did not get the gateway's answer for the intranet page"
  grep -qF "[host] loaded url=$public_page | status=200 | body=Public news from www.example.org" "$file" ||
    fail "the tunnel step: the host app did not get the public page"
  # The gateway got the intranet request, on its own host, with the app's URL
  # and the policy's header lines; nothing else.
  received=$(grep -F '[gateway] received ' "$run/gateway.out" || true)
  [ "$(grep -c . <<<"$received")" -eq 1 ] || fail "the tunnel step: the gateway did not receive exactly one request"
  grep -qF "received GET https://gw.example:" <<<"$received" ||
    fail "the tunnel step: the intranet request did not reach the gateway under its own host"
  for header in "X-Quorvane-App-OriginalURL: $intranet_page" "X-Quorvane-LW-Tunneling: Quorvane" \
    "X-Example-Department: Field Operations" "X-Quorvane-App-ServiceName: wiki" "X-Quorvane-App-TunnelVersion: 1" \
    "Host: gw.example"; do
    grep -qF "| $header" <<<"$received" || fail "the tunnel step: the gateway request lacks \"$header\""
  done
  grep -qF "/notes/today?team=field | " <<<"$received" ||
    fail "the tunnel step: the gateway request does not keep the page's path and query"
  # The public page went to its own host directly, without the gateway's fields.
  site=$(grep -F '[site] received ' "$run/gateway.out" || true)
  [ "$(grep -c . <<<"$site")" -eq 1 ] && grep -qF "received GET $public_page" <<<"$site" ||
    fail "the tunnel step: the public page did not go to its own host directly, once"
  ! grep -qF "X-Quorvane" <<<"$site" || fail "the tunnel step: the public request carried the gateway's fields"
  # The SDK's own account: the rule matched, the gateway's certificate passed
  # the pin, and no rule covered the public page.
  local log="$run/host-4.log" line
  for line in "Found matching tunneling rule for: $intranet_page" "ServerTrust succeeded: cert for tollen gw.example:" \
    "No matching tunneling policy found for: $public_page"; do
    grep -qF "$line" "$log" || fail "the tunnel step: the SDK's log lacks \"$line\""
  done
}
