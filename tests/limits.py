"""Runs a command under a bound on the processor time and memory it may use,
never on the time it takes: a loaded machine stretches wall time many times
over, processor time hardly at all. A command that hangs spinning is killed
by SIGXCPU; the wall-clock guard, a generous multiple of the processor bound,
only catches one that blocks without using the processor."""
import resource
import subprocess

# Four busy processes per core leave a command a fifth of one; this is six
# times that again.
WALL_PER_CPU_SECOND = 30


def limiting(cpu, memory=None, then=None):
    """A preexec_fn setting RLIMIT_CPU (seconds) and RLIMIT_AS (bytes), then
    calling `then`."""
    def limit():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 5))
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if then:
            then()
    return limit


def run(args, cpu=60, memory=None, preexec_fn=None, **kw):
    """subprocess.run under `cpu` seconds of processor time (per process: a
    child gets its own) and, if given, `memory` bytes of address space."""
    return subprocess.run(args, preexec_fn=limiting(cpu, memory, preexec_fn), timeout=cpu * WALL_PER_CPU_SECOND,
                          **kw)
