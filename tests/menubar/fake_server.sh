#!/bin/sh
# Stands in for TrovefoldServer in the launcher's tests: appends how it was started to $FAKE_SERVER_RECORD,
# stays up, and ends on SIGTERM. FAKE_SERVER_MODE: "serve" (default), "exit-at-once" (as when the port is
# taken) or "slow-exit" (takes half a second to end after SIGTERM).
record=${FAKE_SERVER_RECORD:?FAKE_SERVER_RECORD names the record file}
mode=${FAKE_SERVER_MODE:-serve}
# The handler is in place before the start is recorded: a test sends SIGTERM as soon as it sees that line.
on_term() {
    printf 'sigterm %s\n' "$$" >>"$record"
    if [ "$mode" = slow-exit ]; then sleep 0.5; fi
    printf 'exit %s\n' "$$" >>"$record"
    exit 0
}
trap on_term TERM
{
    printf 'start %s argc=%s' "$$" "$#"
    for argument in "$@"; do printf ' [%s]' "$argument"; done
    printf '\n'
} >>"$record"
if [ "$mode" = exit-at-once ]; then
    printf 'exit %s\n' "$$" >>"$record"
    exit 0
fi
while :; do sleep 0.05; done
