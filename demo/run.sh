#!/usr/bin/env bash
# The demo's main part, run under an X server (scripts/demo starts it through xvfb-run): a fresh Wine
# prefix, the object library at work, a demo server with sample data, a seeded handheld, then
# unattended synchronisation runs until one finds nothing to exchange (at most three), with a report of
# what each exchanged.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
# Wine's processes start without address randomisation (scripts/fixed-layout says why).
[ -n "${QUILLET_FIXED_LAYOUT:-}" ] || QUILLET_FIXED_LAYOUT=1 exec "$HERE/scripts/fixed-layout" "$0" "$@"
TREE="$HERE/out/win64"
BIN="$TREE/bin"
WORK="$TREE/demo"
. "$HERE/scripts/wine-env" "$TREE"
# A prefix of the demo's own, so that the demo never wipes the one the tests use.
export WINEPREFIX=${QUILLET_DEMO_PREFIX:-$TREE/demo-wineprefix}
RUNSYNC="$BIN/runsync.exe"  # the demo's driver, built with the rest
[ -f "$RUNSYNC" ] || { echo "demo: $RUNSYNC is missing; build first (scripts/build)" >&2; exit 1; }

fresh_prefix
wineserver -p  # one Wine session for the whole demo: programs start fast
trap 'wineserver -k 2>/dev/null || true' EXIT
register_knapi32
echo "knapi32 registered as KNOBJAPILib.NorixAPI; the application object says:"
wine cscript //nologo "$(winepath -w "$HERE/demo/versions.vbs")" | tr -d '\r'

rm -rf "$WORK"
mkdir -p "$WORK/program"
# The desktop program keeps its ID files beside itself: a copy of its own keeps the build's folder clean.
# Its help files go with it: F1 opens them beside the program.
cp "$BIN/quillet.exe" "$BIN/rapi.dll" "$BIN/zarvoclt.dll" "$BIN"/Quillet*.CHM "$WORK/program/"
export WINEPATH
WINEPATH="$(winepath -w "$BIN")"  # the server's transport library

# A demo server: a fresh share with the user demo, which ZARVO.INI names DEMO; the desktop logs on
# with the server's trusted logon, as the run does on a desktop.
SHARE="$WORK/share"
wine "$BIN/kserver.exe" init "$(winepath -w "$SHARE")" | tr -d '\r'
wine "$BIN/kserver.exe" adduser "$(winepath -w "$SHARE")" demo demo | tr -d '\r'
INI="$WINEPREFIX/drive_c/windows/ZARVO.INI"
printf '[KNWIN, DEMO]\r\nRootDir=%s\\\r\n[COMMON]\r\nServer=DEMO\r\nLanguage=ENG\r\n[QUILLET]\r\nDebugLevel=5\r\nDebugFile=%s\r\n' \
  "$(winepath -w "$SHARE")" "$(winepath -w "$WORK/trace.txt")" > "$INI"
sed -i 's/^TrustedFlatLogon=0/TrustedFlatLogon=1/' "$SHARE/SYSTEM/server.ini"
echo
wine cscript //nologo "$(winepath -w "$HERE/demo/session.vbs")" DEMO demo demo | tr -d '\r'
echo
wine cscript //nologo "$(winepath -w "$HERE/demo/seed.vbs")" DEMO demo demo | tr -d '\r' > "$WORK/seed.txt"
grep -v '^archive ' "$WORK/seed.txt"
grep -q '^archive Dates ' "$WORK/seed.txt" || { echo "demo: the sample data could not be made" >&2; exit 1; }

# The desktop's settings: the demo server, every kind of item switched on (mail of all three
# archives too), and no question to the user on the way.
KEY='HKEY_CURRENT_USER\Software\Zarvo\Orlenta Quillet\Settings'
regtext() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
{
  printf 'REGEDIT4\r\n\r\n[%s]\r\n"NorixServer"="DEMO\\\\demo"\r\n"ConfirmDel"=dword:00000000\r\n"ConfirmEdit"=dword:00000000\r\n' "$KEY"
  for group in Mail Jobs Addresses Tasks Dates; do
    printf '\r\n[%s\\%s]\r\n"IsGroupActive"=dword:00000001\r\n' "$KEY" "$group"
    for n in 1 2 3 4; do printf '"IsTypeActive%d"=dword:00000001\r\n' "$n"; done
    n=0
    while read -r _ g type id name; do
      [ "$g" = "$group" ] || continue
      n=$((n + 1))
      printf '\r\n[%s\\%s\\Archive%d]\r\n"Path"=%s\r\n' "$KEY" "$group" "$n" "$(regtext "$id")"
      # The name the dialogs show the archive by (the change confirmations, the archive lists).
      printf '"Name"=%s\r\n' "$(regtext "$name")"
      printf '"ArchiveType"=dword:%08x\r\n"SyncType"=dword:00000001\r\n"IsActive"=dword:00000001\r\n' "$type"
      printf '"IsDefault"=dword:00000001\r\n"IsNoDelete"=dword:00000001\r\n'
      [ "$group" = Jobs ] && printf '"WaitFlag"=dword:00000001\r\n'
    done < <(grep '^archive ' "$WORK/seed.txt" | iconv -f CP850 -t CP1252)  # the script's OEM text; the file's ANSI
  done
} > "$WORK/settings.reg"
wine reg import "$(winepath -w "$WORK/settings.reg")" >/dev/null 2>&1

# The handheld, with its own sample data.
HH="$WORK/handheld"
wine "$BIN/handheld.exe" init "$(winepath -w "$HH")" | tr -d '\r'
export HANDHELD_DIR
HANDHELD_DIR="$(winepath -w "$HH")"
export QUILLET_ZARVOCLT_LOG QUILLET_ZARVOCLT_SCRIPT
QUILLET_ZARVOCLT_SCRIPT="$(winepath -w "$WORK/answers.txt")"  # none: every box takes its default button
# The handheld tool's full dump goes to a file; the report shows its items by subject or name.
dump() {
  wine "$BIN/handheld.exe" dump "$HANDHELD_DIR" | tr -d '\r' > "$WORK/handheld-$1.txt"
  awk '
    /^(mail|contacts|tasks|appointments):/ { section = $1; print; next }
    section == "mail:" && /^    folder / { sub(/ \{[^}]*\}/, ""); sub(/^    /, "  "); print; next }
    section == "mail:" && /^          PR_SUBJECT_W = / { sub(/^ *PR_SUBJECT_W = /, "    "); print; next }
    section == "contacts:" && /^    FileAs = / { sub(/^ *FileAs = /, "  "); print; next }
    (section == "tasks:" || section == "appointments:") && /^    Subject = / { sub(/^ *Subject = /, "  "); print }
  ' "$WORK/handheld-$1.txt" > "$WORK/handheld-$1.items"
}
dump 0
echo
echo "The handheld before the first run (its full dump: $WORK/handheld-0.txt):"
sed 's/^/  /' "$WORK/handheld-0.items"
echo
echo "The server before the first run:"
wine cscript //nologo "$(winepath -w "$HERE/demo/listing.vbs")" DEMO demo demo | tr -d '\r' | iconv -f CP850 -t UTF-8 | sed 's/^/  /'

# The run listens on the protocol's fixed port 12345 (3039 in hex): while another program on this
# machine listens there (a test run, say), the handheld would reach that program instead, and a
# connection of an earlier run that is still closing keeps the port from being bound.
wait_for_port() {
  local waited=0
  while awk '$2 ~ /:3039$/ { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
    [ $waited = 0 ] && echo "  waiting for port 12345, which is still in use..."
    [ $waited -ge 300 ] && { echo "demo: port 12345 stayed busy" >&2; exit 1; }
    sleep 2
    waited=$((waited + 2))
  done
}

# One run of "quillet.exe -sync"; the run's trace, message boxes and the handheld afterwards.
sync_run() {
  local n=$1
  QUILLET_ZARVOCLT_LOG="$(winepath -w "$WORK/boxes-$n.txt")"
  rm -f "$WORK/trace.txt"
  echo
  echo "=== Run $n: quillet.exe -sync"
  local started code=0
  wait_for_port
  started=$SECONDS
  wine "$RUNSYNC" "$(winepath -w "$WORK/program/quillet.exe")" 240 | tr -d '\r' | tee "$WORK/summary-$n.txt" || code=$?
  [ "$code" = 0 ] || echo "  runsync ended with $code"
  mv -f "$WORK/trace.txt" "$WORK/trace-$n.txt" 2>/dev/null || touch "$WORK/trace-$n.txt"
  echo "  ended after $((SECONDS - started)) s"
  echo "  the run's steps (from its trace, $WORK/trace-$n.txt):"
  grep -aE 'Archives:|  (Mail|Addr|Task|Date):|ListenThread: start|SyncAllItems|FinishSync|failed|error' "$WORK/trace-$n.txt" \
    | sed 's/^/    /' || true
  echo "  message boxes:"
  if [ -s "$WORK/boxes-$n.txt" ]; then tr -d '\r' < "$WORK/boxes-$n.txt" | sed 's/^/    /'; else echo "    (none)"; fi
  dump "$n"
  echo "  the handheld afterwards (full dump: $WORK/handheld-$n.txt):"
  sed 's/^/    /' "$WORK/handheld-$n.items"
  echo "  the server afterwards:"
  wine cscript //nologo "$(winepath -w "$HERE/demo/listing.vbs")" DEMO demo demo | tr -d '\r' | iconv -f CP850 -t UTF-8 | sed 's/^/    /'
  # Only the items themselves count as a change here: the run's own files, settings and times on
  # the handheld are left out.
  local items
  items=$(diff <(sed -n '/^mail:/,$p' "$WORK/handheld-$((n - 1)).txt" | grep -av 'PR_LAST_MODIFICATION_TIME') \
               <(sed -n '/^mail:/,$p' "$WORK/handheld-$n.txt" | grep -av 'PR_LAST_MODIFICATION_TIME') \
          | grep -a '^[<>]' || true)
  printf '%s\n' "$items" | grep . > "$WORK/handheld-$n.diff" || true
  local count
  count=$(wc -l < "$WORK/handheld-$n.diff")
  echo "  item lines of the handheld's dump this run changed: $count"
  if [ "$count" -le 60 ]; then sed 's/^/    /' "$WORK/handheld-$n.diff"; else echo "    (listed in $WORK/handheld-$n.diff)"; fi
}
# How a run ended: failed, completed with nothing to exchange, or completed with changes.
outcome() {
  if ! grep -aq "FinishSync: the run completed" "$WORK/trace-$1.txt"; then
    echo failed
  elif grep -aq "No changes were made" "$WORK/boxes-$1.txt" 2>/dev/null; then
    echo unchanged
  else
    echo changed
  fi
}
# The counts of a run's summary, per side: "server: 16 new; handheld: 1 deleted, 1 changed".
counts() {
  awk '
    /^    [^ ]/ { side = ($0 ~ /Pocket PC/) ? "handheld" : "server"; if (!(side in seen)) { order[++n] = side; seen[side] = 1 } }
    /^      [0-9]+ / {
      kind = ($2 ~ /^New/) ? "new" : ($2 ~ /^Change/) ? "changed" : "deleted"
      count[side, kind] += $1
    }
    END {
      for (i = 1; i <= n; i++) {
        text = ""
        split("new changed deleted", kinds, " ")
        for (k = 1; k <= 3; k++)
          if (count[order[i], kinds[k]]) text = text (text == "" ? "" : ", ") count[order[i], kinds[k]] " " kinds[k]
        out = out (out == "" ? "" : "; ") order[i] ": " text
      }
      print out
    }' "$WORK/summary-$1.txt"
}
# One section of a handheld dump (mail, contacts, tasks or appointments).
section() {
  awk -v want="$1:" '/^(mail|contacts|tasks|appointments):/ { on = ($1 == want) } on' "$2"
}
outbox() { grep -o 'folder "Outbox": [0-9]*' "$1" | grep -o '[0-9]*$' || echo 0; }
# One line per run: what it did, and why a later run still has something to do.
explain() {
  local n=$1 what
  case $(outcome "$n") in
    failed) echo "Run $n failed (see $WORK/trace-$n.txt)"; return ;;
    unchanged) echo "Run $n found nothing to exchange: both sides hold the same items"; return ;;
  esac
  what="Run $n changed items ($(counts "$n"))"
  if [ "$n" = 1 ]; then
    echo "$what: the first exchange, each side's sample data went to the other"
    return
  fi
  local why=()
  [ "$(outbox "$WORK/handheld-$n.items")" -lt "$(outbox "$WORK/handheld-$((n - 1)).items")" ] &&
    why+=("the job handshake: the outbox mail that the server took as a job in run $((n - 1)) left the handheld's outbox")
  for kind in contacts tasks appointments; do
    cmp -s <(section $kind "$WORK/handheld-$((n - 1)).txt") <(section $kind "$WORK/handheld-$n.txt") ||
      why+=("the server's fill-ins: $kind that the server completed when it saved them in run $((n - 1)) went back to the handheld")
  done
  if [ ${#why[@]} = 0 ]; then
    echo "$what: see its summary above"
  else
    local joined
    joined=$(printf '%s; ' "${why[@]}")
    echo "$what: ${joined%; }"
  fi
}
# Runs until one finds nothing to exchange: the handheld's outbox mail and the fields the server fills
# in when it saves an item return in the second run by design, so a third run is the quiet one.
quiet=0
for n in 1 2 3; do
  sync_run "$n"
  case $(outcome "$n") in
    failed) break ;;
    unchanged) quiet=$n; break ;;
  esac
done
echo
echo "What each run did:"
for i in $(seq 1 "$n"); do echo "  $(explain "$i")"; done
echo
if [ "$quiet" != 0 ]; then
  echo "Run $quiet found nothing to exchange: the handheld and the server agree."
elif [ "$(outcome "$n")" = failed ]; then
  echo "Run $n failed (see $WORK/trace-$n.txt)."
  exit 1
else
  echo "Even run $n still found changes (see its summary above)."
  exit 1
fi
