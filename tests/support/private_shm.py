"""Runs a test in a mount namespace of its own with an empty /dev/shm, where
the machine lets it (root, or user namespaces): JACK keeps its servers'
registry there and admits only a few servers, so one left behind by a run
that was cut short would hold up every later one."""
import os
import shutil
import sys

MARK = "VELMOR_PRIVATE_SHM"


def private_shm():
    """Starts this program again inside the namespace; returns in it, or
    where none can be made."""
    if os.environ.get(MARK) or not shutil.which("unshare"):
        return
    os.environ[MARK] = "1"
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    command = ["unshare", *user, "--mount", "--propagation", "private", "--", "sh", "-c",
               'mount -t tmpfs -o size=256m,mode=1777 tmpfs /dev/shm 2>/dev/null || exit 125; '
               'exec "$@"', "sh", sys.executable, *sys.argv]
    pid = os.fork()
    if pid == 0:
        os.execvp(command[0], command)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 125:
        sys.exit(code)
    # No namespace here: the test runs beside the machine's JACK servers.
