"""Runs a program of the SDK's users against devsim: starts devsim with the given configuration,
runs the program in the folder (no SDKConfig.ini there) once devsim is ready, and stops devsim.
Shared by the run_customer_*.py scripts."""
import json
import os
import subprocess
import sys


def run_against_devsim(devsim, configuration, folder, argv, timeout=240, check=None):
    """The program's exit status; 1 when devsim did not come up. argv is the program's command line,
    or a function of devsim's control port that gives it. check, when given, is a function of the
    control port called after a program that passed, while devsim still runs: its result is then
    the status."""
    config = os.path.join(folder, 'devsim.json')
    with open(config, 'w', encoding='utf-8') as f:
        json.dump(configuration, f)
    peer = subprocess.Popen([devsim, '--config', config], stdout=subprocess.PIPE, text=True)
    try:
        control = peer.stdout.readline().split()
        ready = peer.stdout.readline()
        if len(control) != 3 or not ready.startswith('ready'):
            print('devsim did not come up', file=sys.stderr)
            return 1
        command = argv(control[2]) if callable(argv) else argv
        status = subprocess.run(command, cwd=folder, timeout=timeout).returncode
        return check(control[2]) if status == 0 and check is not None else status
    finally:
        peer.terminate()
        peer.wait(timeout=10)
