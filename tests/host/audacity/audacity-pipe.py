#!/usr/bin/python3
"""Sends scripting commands to a running Audacity through mod-script-pipe and prints its answers.

    audacity-pipe.py [--ceiling SECONDS] COMMAND...

Each command is sent once its predecessor has finished; each answer is printed, followed by its
closing line ("BatchCommand finished: OK"). Exits 1 on the first command that did not finish OK,
2 when the pipes cannot be opened or Audacity stops answering within the ceiling (minutes: a busy
machine may keep Audacity from answering for a long while, a gone Audacity never answers).
"""
import errno
import os
import select
import sys
import time

TO_AUDACITY = "/tmp/audacity_script_pipe.to.%d" % os.getuid()
FROM_AUDACITY = "/tmp/audacity_script_pipe.from.%d" % os.getuid()


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(2)


def open_pipes(ceiling):
    # Audacity opens its end of each pipe in turn: ours to it first, then its answers. Both are
    # opened without blocking, so that an Audacity that never opens them ends the wait.
    deadline = time.monotonic() + ceiling
    while True:
        try:
            to_fd = os.open(TO_AUDACITY, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            if error.errno not in (errno.ENXIO, errno.ENOENT) or time.monotonic() > deadline:
                fail("Audacity did not open %s: %s" % (TO_AUDACITY, error))
            time.sleep(0.1)
    os.set_blocking(to_fd, True)
    from_fd = os.open(FROM_AUDACITY, os.O_RDONLY | os.O_NONBLOCK)
    return to_fd, from_fd


def answer(from_fd, ceiling):
    """The lines Audacity sends for one command, up to and with the closing line."""
    text = b""
    deadline = time.monotonic() + ceiling
    while True:
        lines = text.split(b"\n")
        for i, line in enumerate(lines[:-1]):
            if line.startswith(b"BatchCommand finished:") and i + 1 < len(lines) - 1 and lines[i + 1] == b"":
                return b"\n".join(lines[: i + 1]).decode("utf-8", "replace")
        left = deadline - time.monotonic()
        if left <= 0:
            fail("no answer within %d s; so far: %r" % (ceiling, text[-2000:]))
        ready, _, _ = select.select([from_fd], [], [], min(left, 1.0))
        if ready:
            chunk = os.read(from_fd, 65536)
            if not chunk:
                # No writer (yet, or any more): Audacity opens its end once it has our command.
                time.sleep(0.05)
            text += chunk


def main():
    arguments = sys.argv[1:]
    ceiling = 300.0
    if len(arguments) >= 2 and arguments[0] == "--ceiling":
        ceiling = float(arguments[1])
        arguments = arguments[2:]
    to_fd, from_fd = open_pipes(ceiling)
    for command in arguments:
        os.write(to_fd, (command + "\n").encode("utf-8"))
        reply = answer(from_fd, ceiling)
        print(reply, flush=True)
        if not reply.endswith("BatchCommand finished: OK"):
            sys.exit(1)


if __name__ == "__main__":
    main()
