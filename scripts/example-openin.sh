# The example's open-in step, sourced by scripts/example.sh (it uses that
# script's $run, launch_app and fail).
#
# The client app's open-in policy is the whitelist form naming Example Tasks.
# In the step the host app writes a note to a document and offers it from
# its open-in menu first to Jotter, an app outside the policy, and then to
# Example Tasks. The check is that Jotter received the dummy file (a name of
# the same extension, without the note), Example Tasks the document itself,
# and that the host app's delegate heard the SDK's notice of the refused
# offer once.

openin_document="minutes.txt"
openin_allowed=com.example.tasks
openin_refused=org.example.jotter
openin_note="Minutes of the field team: the printer quote is due on Friday"

openin_step() {
  echo
  echo "=== Open-in: the host app offers a document to Jotter and to Example Tasks ==="
  echo "The client app's open-in policy lets documents go only to Example Tasks. The host app offers a note it"
  echo "saved, $openin_document, to Jotter (outside the policy) and then to Example Tasks; the SDK hands Jotter a"
  echo "dummy file and tells the host app's delegate, and Example Tasks gets the document."
  launch_app host 5 "openin $openin_document $openin_refused $openin_allowed"
}

openin_check() {
  local file="$run/host-5.steps" refused allowed notice
  [ -s "$file" ] || { fail "the open-in step printed nothing"; return; }
  # The policy as the app reads it back (each launch's getters are checked
  # against what the client app sent).
  grep -qF "| openInPolicy()=2 | openInWhitelist()=$openin_allowed" "$file" ||
    fail "the open-in step: the host app's getters did not answer the whitelist form naming Example Tasks"
  grep -qxF "[host] wrote name=$openin_document | contents=$openin_note" "$file" ||
    fail "the open-in step: the host app did not write its document"
  refused=$(grep -F "[host] sent to $openin_refused " "$file" || true)
  allowed=$(grep -F "[host] sent to $openin_allowed " "$file" || true)
  # Jotter: a dummy of the document's extension, another name, no note.
  grep -qE "^\[host\] sent to $openin_refused name=[^ |]+\.txt \| file=none\$" <<<"$refused" ||
    fail "the open-in step: Jotter, outside the policy, did not receive the dummy file"
  ! grep -qF "name=$openin_document" <<<"$refused" || fail "the open-in step: Jotter received the document's name"
  ! grep -qF "$openin_note" <<<"$refused" || fail "the open-in step: Jotter received the note"
  # Example Tasks: the document itself.
  [ "$allowed" = "[host] sent to $openin_allowed name=$openin_document | contents=$openin_note" ] ||
    fail "the open-in step: Example Tasks, which the policy names, did not receive the document"
  # The notice: once, for the refused offer, before the allowed one.
  notice=$(grep -nF "[host] lanternway:openInAttemptedWhenLWOpenInPolicyBlocked: openInPolicy=2" "$file" | cut -d: -f1 || true)
  [ "$(grep -c . <<<"$notice")" -eq 1 ] ||
    fail "the open-in step: the host app's delegate did not hear the blocked open-in notice exactly once"
  [ -z "$notice" ] || [ "$notice" -lt "$(line_number host "sent to $openin_allowed " "$file")" ] ||
    fail "the open-in step: the notice did not come with the refused offer"
  grep -qF "User had selected $openin_refused, but document was not shared." "$run/host-5.log" ||
    fail "the open-in step: the SDK's log lacks the refused offer"
}
