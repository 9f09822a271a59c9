"""python -m edgeview: edgetool's commands (laplacian, gradient, convert, info and the rest),
with its options, messages and exit statuses; the package carries the program beside it."""

import os
import sys


def main() -> None:
    program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "edgetool")
    if not os.access(program, os.X_OK):
        sys.exit(f"python -m edgeview: this copy of edgeview has no edgetool ({program})")
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(program, ["edgetool", *sys.argv[1:]])


if __name__ == "__main__":
    main()
