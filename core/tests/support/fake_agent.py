#!/usr/bin/python3
"""A stand-in for an agent program, for tests and benchmarks.

    fake_agent.py codex <log>
        holds <log> open for appending, as Codex holds its session log;
    fake_agent.py claude <status folder> <transcript> <session id>
        writes its status record <status folder>/<pid>.json naming the
        transcript and session, and holds the transcript open for appending.

Then, for every line read from standard input, appends that line to the log
or transcript, flushes it and answers "ok" on standard output. A line
"status <json>" rewrites the status record instead. It ends at end of input.
"""
import json
import os
import sys


def main():
    kind = sys.argv[1]
    if kind == "codex":
        log = open(sys.argv[2], "a", encoding="utf-8")
        status_file = None
    else:
        status_folder, transcript, session = sys.argv[2], sys.argv[3], sys.argv[4]
        log = open(transcript, "a", encoding="utf-8")
        status_file = os.path.join(status_folder, "%d.json" % os.getpid())
        write_status(status_file, {"session_id": session, "transcript_path": transcript, "cwd": os.getcwd()})
    print("ready", flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line.startswith("status "):
            write_status(status_file, json.loads(line[len("status "):]))
        else:
            log.write(line + "\n")
            log.flush()
        print("ok", flush=True)


def write_status(path, record):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(record, f)
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
