#!/usr/bin/env python3
"""Runs the shell examples of the documentation against the simulated camera.

Every ```sh (or bash, shell) block of the files below carries a marker on the line
just before its fence:

    <!-- example: run -->              run it; it must end with status 0
    <!-- example: run, status N -->    run it; it must end with status N
    <!-- example: skip: REASON -->     not run (it needs a real camera, root, a build, ...)

A block without a marker fails the test, so that no new example goes untried. The blocks
of one file run in order, each with `bash -e -o pipefail`, in one temporary folder that
is also $HOME, next to a simulated camera started with the realistic sample. In a block
that runs, each documentation address (192.0.2.N, with or without a port) stands for that
camera; fixtures: site.ini listing it and a second one (lobby, door), new.ini and new-cameras.ini once (lobby),
lobby.xml, old.xml and new.xml captured from it, snapshot.jpg, ~/.camera holding its (empty) password.

usage: run-examples.py SOURCE_FOLDER BUILD_FOLDER
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r'^```(sh|bash|shell)\s*$')
MARKER = re.compile(r'^<!--\s*example:\s*(run(?:,\s*status\s+(\d+))?|skip:\s*\S.*?)\s*-->\s*$')
ADDRESS = re.compile(r'\b192\.0\.2\.\d{1,3}(?::\d+)?\b')


def documents(root):
    names = ['README.md', 'src/tools/kestrune/README.md', 'src/tools/kestrune-camera/README.md']
    names += sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, 'docs', '*.md')))
    return [n for n in names if os.path.isfile(os.path.join(root, n))]


def blocks(path):
    """(line, marker or None, expected status, text) of each shell block."""
    lines = open(path, encoding='utf-8').read().split('\n')
    found = []
    i = 0
    while i < len(lines):
        if FENCE.match(lines[i]):
            start = i
            previous = lines[i - 1] if i > 0 else ''
            marker = MARKER.match(previous)
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith('```'):
                body.append(lines[i])
                i += 1
            kind = None
            status = 0
            if marker:
                kind = 'run' if marker.group(1).startswith('run') else 'skip'
                status = int(marker.group(2) or 0)
            found.append((start + 1, kind, status, '\n'.join(body) + '\n'))
        i += 1
    return found


class Camera:
    def __init__(self, binary, sample, folder, name='camera'):
        state = os.path.join(folder, name + '-state.json')
        shutil.copy(sample, state)
        self.log = open(os.path.join(folder, name + '.out'), 'w+')
        self.process = subprocess.Popen([binary, '--port', '0', '--exit-after', '600', '--state', state],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.address = None
        for _ in range(600):
            self.log.seek(0)
            match = re.search(r'^Listening on (\S+)', self.log.read(), re.M)
            if match:
                self.address = match.group(1)
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        if not self.address or not self.address.startswith('127.0.0.1:'):
            self.stop()
            raise RuntimeError('the simulated camera did not start')

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run_document(root, build, name, runnable):
    failures = []
    work = tempfile.mkdtemp(prefix='kestrune-examples-')
    tools = [os.path.join(build, 'src/tools/kestrune'), os.path.join(build, 'src/tools/kestrune-camera')]
    camera = None
    door = None
    try:
        camera = Camera(os.path.join(tools[1], 'kestrune-camera'),
                        os.path.join(root, 'src/tools/kestrune-camera/samples/realistic-camera.json'), work)
        # The inventory's second camera: two names for one address are refused.
        door = Camera(os.path.join(tools[1], 'kestrune-camera'),
                      os.path.join(root, 'src/tools/kestrune-camera/samples/realistic-camera.json'), work, 'door')
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(('KESTRUNE_', 'XDG_', 'GIT_')) and key not in ('NO_COLOR',)}
        env.update({'HOME': work, 'PATH': os.pathsep.join(tools + [env.get('PATH', '/usr/bin:/bin')]),
                    'GIT_CONFIG_NOSYSTEM': '1', 'GIT_CONFIG_GLOBAL': os.path.join(work, '.gitconfig'),
                    'TMPDIR': work})
        with open(os.path.join(work, '.gitconfig'), 'w') as config:
            config.write('[user]\n\tname = Examples\n\temail = examples@localhost\n[init]\n\tdefaultBranch = main\n')
        with open(os.path.join(work, '.camera'), 'w') as password:
            password.write('\n')
        addresses = {'lobby': camera.address, 'door': door.address}
        for inventory, names in (('site.ini', ('lobby', 'door')), ('new.ini', ('lobby',)), ('new-cameras.ini', ('lobby',))):
            with open(os.path.join(work, inventory), 'w') as out:
                out.write(''.join('%s %s\n' % (name, addresses[name]) for name in names))
        capture = subprocess.run([os.path.join(tools[0], 'kestrune'), 'capture', '--camera', camera.address, '-o', 'lobby.xml', '-q'],
                                 cwd=work, env=env, capture_output=True, text=True, timeout=120)
        if capture.returncode != 0:
            return ['%s: the fixture capture failed: %s' % (name, capture.stderr)]
        # Only its signature is looked at.
        with open(os.path.join(work, 'snapshot.jpg'), 'wb') as picture:
            picture.write(b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9')
        shutil.copy(os.path.join(work, 'lobby.xml'), os.path.join(work, 'old.xml'))
        shutil.copy(os.path.join(work, 'lobby.xml'), os.path.join(work, 'new.xml'))
        for line, status, text in runnable:
            script = ADDRESS.sub(camera.address, text)
            try:
                result = subprocess.run(['bash', '-e', '-o', 'pipefail', '-c', script], cwd=work, env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
            except subprocess.TimeoutExpired:
                failures.append('%s:%d: did not finish in 300 s' % (name, line))
                continue
            shown = '%s:%d: status %d' % (name, line, result.returncode)
            if result.returncode != status:
                failures.append('%s, expected %d\n--- the block\n%s--- stdout\n%s--- stderr\n%s'
                                % (shown, status, script, result.stdout, result.stderr))
            else:
                print('ok: ' + shown)
    finally:
        for started in (camera, door):
            if started:
                started.stop()
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    ran = 0
    for name in documents(root):
        runnable = []
        for line, kind, status, text in blocks(os.path.join(root, name)):
            if kind is None:
                failures.append('%s:%d: a shell example without a marker; put <!-- example: run --> or '
                                '<!-- example: skip: REASON --> on the line before its fence' % (name, line))
            elif kind == 'run':
                runnable.append((line, status, text))
        if runnable:
            ran += len(runnable)
            failures += run_document(root, build, name, runnable)
    for failure in failures:
        print('FAIL: ' + failure)
    print('%d examples run, %d failures' % (ran, len(failures)))
    return 1 if failures or ran == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
