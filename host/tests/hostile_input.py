#!/usr/bin/env python3
"""Attacks a built `larkspan-desktop serve`, the `native` and `ipc` commands, the agents' files
in the user's home and the local service, and checks that each ends in the safe outcome.

Usage: hostile_input.py DESKTOP DEVSERVICE

Everything runs in private temporary homes; nothing of the machine's own is touched, and the
system opener is a stand-in that only records what reached it. The serve process's memory is
read from /proc (VmHWM, the peak resident size) and checked against a bound, and so is its
growth; keyed requests sent while slow, idle or refused clients hold connections must be
answered. The measured numbers are printed at the end.

The attacks live in hostile/: serve_attacks.py (serve), native_attacks.py (`native`, `ipc` and
the opener), file_attacks.py (crafted files in the home), try_attacks.py (stub agents against
`try_agent`), watch_attacks.py (the live watch of those files and serve's event stream),
devservice_attacks.py (the local service); common.py holds the report, the private homes and
the serve client.
"""

import os
import sys
import tempfile
import time

from hostile.common import attempt, measured, results
from hostile.devservice_attacks import devservice_cases, start_devservice_url
from hostile.file_attacks import file_cases, readable_key_cases
from hostile.native_attacks import native_cases, secret_probe_cases
from hostile.serve_attacks import serve_cases
from hostile.try_attacks import try_cases
from hostile.watch_attacks import watch_cases


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    desktop, devservice = (os.path.abspath(a) for a in sys.argv[1:])
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="larkspan-hostile-") as root:
        service, service_url = start_devservice_url(devservice)
        try:
            serve_cases(desktop, service_url, root)
        finally:
            service.kill()
            service.wait()
        attempt("native attacks", lambda: native_cases(desktop, root))
        attempt("agent files", lambda: file_cases(desktop, root))
        attempt("agent watch", lambda: watch_cases(desktop, root))
        attempt("credentials key", lambda: readable_key_cases(desktop, root))
        attempt("local service", lambda: devservice_cases(devservice))
        attempt("secret probes", lambda: secret_probe_cases(desktop, root))
        attempt("try attacks", lambda: try_cases(desktop, root))

    print("\nhostile: measured")
    for name, value in measured.items():
        print(f"  {name}: {value:.3f}" if isinstance(value, float) else f"  {name}: {value}")
    print(f"  suite time (s): {time.monotonic() - started:.1f}")
    failed = [r for r in results if not r[1]]
    if failed:
        print(f"hostile: {len(failed)} FAILED: " + "; ".join(r[0] for r in failed))
        return 1
    print(f"hostile: all {len(results)} attacks ended safely")
    return 0


if __name__ == "__main__":
    sys.exit(main())
