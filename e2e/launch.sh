#!/usr/bin/env bash
# What WebKitWebDriver starts for each session: sorvin on the session's own
# settings folder, with test automation on. The runner passes the folder; the
# process id and the program's output go beside it for the runner.
set -eu
export SORVIN_CONFIG="$1"
shift
export SORVIN_WEBDRIVER=1
echo $$ >"$SORVIN_CONFIG/../pid"
exec "$SORVIN_EXE" "$@" >>"$SORVIN_CONFIG/../output.txt" 2>&1
