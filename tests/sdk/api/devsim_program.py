"""Runs a program of the SDK's users against devsim: starts devsim with the given configuration,
runs the program in the folder (no SDKConfig.ini there) once devsim is ready, and stops devsim.
Shared by the run_customer_*.py scripts."""
import json
import os
import subprocess
import sys


def run_against_devsim(devsim, configuration, folder, argv, timeout=240):
    """The program's exit status; 1 when devsim did not come up. argv is the program's command line,
    or a function of devsim's control port that gives it."""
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
        return subprocess.run(command, cwd=folder, timeout=timeout).returncode
    finally:
        peer.terminate()
        peer.wait(timeout=10)
