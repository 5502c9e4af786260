"""Runs a Windows program under Wine and returns its exit code and output.

The output goes through temporary files, not pipes: the first program of a Wine session starts the
session's own services, which inherit the program's handles and outlive it, so reading a pipe to its
end would wait for the session to end.
"""
import subprocess
import tempfile


def run_wine(args, env=None, timeout=300, merge=False):
    """Returns (exit code, standard output, standard error) as texts; with merge, errors follow output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(["wine"] + list(args), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=out if merge else err, env=env, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        text = out.read().decode("utf-8", "replace").replace("\r", "")
        errors = err.read().decode("utf-8", "replace").replace("\r", "")
    return code, text, errors
