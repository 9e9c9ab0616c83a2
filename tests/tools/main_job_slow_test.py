#!/usr/bin/env python3
"""The README's first command, briefly: the main job (tools/run/run.py) on
the built programs for 15 s of the default OQPSK recording without noise,
on ports the system picks and in a folder of the test's own. Its summary
must say that the decoded bytes are what the generator sent and that both
services stopped cleanly.

Usage: main_job_slow_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(build):
    folder = tempfile.mkdtemp(prefix="emwin-main-job-")
    command = [sys.executable, os.path.join(SOURCE, "tools", "run", "run.py"), "--build", build,
               "--format", "oqpsk", "--seconds", "15", "--free-ports", "--folder", folder]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)
    print(done.stdout)
    # What the summary must say, each on a line of its own.
    wanted = [
        "  equal to what the generator sent: yes: one contiguous run of the sent stream",
        "  frames:            ",
        "  last status (",
        "  closing datagram:  1|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000",
        "  wendrake:          stopped cleanly",
        "  fennick:           stopped cleanly",
        "Result: ok",
    ]
    lines = done.stdout.split("\n")
    missing = [w for w in wanted if not any(l.startswith(w) for l in lines)]
    decoded = [l for l in lines if l.startswith("  bytes decoded:")]
    failed = False
    for w in missing:
        print("MISSING: %r" % w)
        failed = True
    if done.returncode != 0:
        print("EXIT STATUS %d" % done.returncode)
        failed = True
    # 15 s of OQPSK is about 1.9 kB/s once locked: far more than a frame.
    if not decoded or int(decoded[0].split()[2].replace(",", "")) < 10 * 884:
        print("TOO LITTLE DECODED: %s" % decoded)
        failed = True
    if not failed:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("the run's folder (logs, registry store): %s" % folder)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
