#!/usr/bin/env python3
"""The README's first command, briefly: the main job (tools/run/run.py) on
the built programs, on ports the system picks and in a folder of the test's
own, for each case of the table below; each case lists lines its summary
must hold (each at the start of a line of its own) and its exit status.

  - 15 s of the default OQPSK recording without noise: the decoded bytes
    are what the generator sent and both services stopped cleanly;
  - a sound card that does not exist: nothing to decode, and the run must
    say so and fail rather than sum up a silent run as a success.

Usage: main_job_slow_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CLEAN_STOPS = [
    "  wendrake:          stopped cleanly",
    "  fennick:           stopped cleanly",
]

CASES = [
    {
        "name": "default OQPSK recording",
        "args": ["--format", "oqpsk", "--seconds", "15"],
        "status": 0,
        "wanted": [
            "  equal to what the generator sent: yes: one contiguous run of the sent stream",
            "  frames:            ",
            "  last status (",
            "  closing datagram:  1|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000",
        ] + CLEAN_STOPS + ["Result: ok"],
        # 15 s of OQPSK is about 1.9 kB/s once locked: far more than a frame.
        "least_decoded": 10 * 884,
    },
    {
        "name": "a sound card that does not exist",
        "args": ["--sound-card", "emwin-test-no-such-device", "--seconds", "4"],
        "status": 1,
        "wanted": [
            "  bytes decoded:     0 ",
            "  equal to what was sent: no reference (live input)",
        ] + CLEAN_STOPS + [
            "  FAILED: no samples came from the sound card",
            "Result: FAILED",
        ],
        "least_decoded": 0,
    },
]


def run_case(build, case):
    folder = tempfile.mkdtemp(prefix="emwin-main-job-")
    command = [sys.executable, os.path.join(SOURCE, "tools", "run", "run.py"), "--build", build,
               "--free-ports", "--folder", folder] + case["args"]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)
    print("==== %s" % case["name"])
    print(done.stdout)
    lines = done.stdout.split("\n")
    failed = False
    for w in case["wanted"]:
        if not any(l.startswith(w) for l in lines):
            print("MISSING: %r" % w)
            failed = True
    if done.returncode != case["status"]:
        print("EXIT STATUS %d, wanted %d" % (done.returncode, case["status"]))
        failed = True
    decoded = [l for l in lines if l.startswith("  bytes decoded:")]
    if not decoded or int(decoded[0].split()[2].replace(",", "")) < case["least_decoded"]:
        print("TOO LITTLE DECODED: %s" % decoded)
        failed = True
    if not failed:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("the run's folder (logs, registry store): %s" % folder)
    return failed


def main(build):
    failed = [c["name"] for c in CASES if run_case(build, c)]
    for name in failed:
        print("FAILED CASE: %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
