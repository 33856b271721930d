#!/usr/bin/python
# -*- coding: utf-8 -*-
# Drives the kestrune command-line tool; it runs where the tool is installed, usually
# the control node (delegate_to: localhost, or connection: local).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: camera_config
short_description: Capture, apply or reset a network camera's configuration
description:
  - Runs the C(kestrune) command-line tool against one camera, through the camera's
    HTTP parameter interface.
  - C(gathered) reads the camera and returns its configuration as structured facts
    (I(gathered), also the fact C(kestrune_camera_config)); nothing is changed.
  - C(captured) saves the camera's configuration to I(path); C(merged) and
    C(overridden) make the camera match the file at I(path), keeping or removing the
    objects the file does not have; C(deleted) removes every motion window, TCP event
    server and event.
  - C(replaced) makes each object the file names exactly as the file has it and leaves
    the others. An object is named when the tool pairs it with one of the file's (by a
    Name that stands once on each side, then by content, then by best match; an image
    source by its token). Such an object loses the parameters the file lacks, an event
    keeps only the file's actions, and the camera's further motion windows, TCP event
    servers or events of a Name the file holds are removed as duplicates (what names one
    goes to the file's object of that Name). Objects of other Names stay as they are.
  - Check mode reads the camera and changes nothing; diff mode shows what changes.
  - C(merged), C(replaced) and C(overridden) need a kestrune that has the C(apply)
    command; C(replaced) one whose C(apply) takes C(--replace).
version_added: "1.0.0"
options:
  camera:
    description: The camera's address, C(HOST[:PORT]), C(http://HOST[:PORT]) or C(https://HOST[:PORT]) for HTTPS.
    type: str
    required: true
  user:
    description: The camera user.
    type: str
  password:
    description:
      - The camera password. It reaches the tool through its environment, never its
        command line, and is never logged.
      - Leave it out to use I(password_file), or the tool's own rules.
    type: str
  password_file:
    description: A file whose first line is the password.
    type: path
  pin:
    description: The camera certificate's SHA-256 fingerprint, for HTTPS addresses.
    type: str
  ca_file:
    description: For HTTPS addresses, trust the authorities in this PEM file instead of the system's.
    type: path
  trust_new:
    description:
      - For HTTPS addresses, trust a camera not yet known and remember its certificate
        (the tool's C(--trust-new)); a known camera must keep its certificate.
    type: bool
    default: false
  backup:
    description:
      - Before a change (C(merged), C(replaced), C(overridden), C(deleted)), save the camera's
        configuration to a new file in I(backup_dir), returned as I(backup_file).
      - C(kestrune apply BACKUP_FILE --camera HOST --prune) puts it back; so does
        C(kestrune rollback --camera HOST) with C(KESTRUNE_BACKUP_DIR) set to I(backup_dir),
        as the files are named and recorded as the tool's own backups.
    type: bool
    default: false
  backup_dir:
    description:
      - The folder of the backup files; made (readable by its owner only) when missing.
      - It must be writable by its owner alone (no group- or world-writable folder, sticky or not).
    type: path
  state:
    description: What the camera's configuration should be.
    type: str
    required: true
    choices: [gathered, captured, merged, replaced, overridden, deleted]
  path:
    description:
      - C(captured) the file to save to; C(merged), C(replaced) and C(overridden) the file to apply.
      - A folder stands for the host's own file in it, I(name)C(.xml), the layout
        C(kestrune backup --into) writes, so that one folder holds each camera's wanted
        state. A host without its file there is skipped by C(merged), C(replaced) and
        C(overridden).
    type: path
  secrets_file:
    description:
      - C(merged), C(replaced), C(overridden) take the secrets (passwords) that I(path) does not
        hold from this file (lines C(KEY=value), readable by its owner only), as
        C(kestrune apply --secrets) does; the file's own C(NAME.secrets) beside it is read
        in any case.
      - An object that must be added anew with a secret found nowhere makes the task fail
        before anything is sent, naming it, unless I(without_secrets).
    type: path
  without_secrets:
    description:
      - Add such objects without their secret rather than fail; the task then warns,
        naming each.
    type: bool
    default: false
  name:
    description:
      - The camera's name, for a folder given as I(path); usually C("{{ inventory_hostname }}").
        Letters, digits, C(_), C(-) and C(.), not starting with C(.) or C(-).
    type: str
  timeout:
    description: Seconds to wait for one request (the tool's default when unset).
    type: float
  executable:
    description: The kestrune tool.
    type: path
    default: kestrune
notes:
  - Supports check mode and diff mode.
  - A second run of the same task reports no change.
'''

EXAMPLES = r'''
- name: Back up every camera on the control node
  kestrune.camera.camera_config:
    camera: "{{ camera_address }}"
    user: admin
    password: "{{ camera_password }}"
    state: captured
    path: "backups/{{ inventory_hostname }}.xml"
  delegate_to: localhost

- name: Make every camera hold its own file of a folder of wanted states (fleet/NAME.xml)
  kestrune.camera.camera_config:
    camera: "{{ camera_address }}"
    user: admin
    password: "{{ camera_password }}"
    state: merged
    path: fleet
    name: "{{ inventory_hostname }}"
  delegate_to: localhost

- name: Read a camera's motion windows as facts
  kestrune.camera.camera_config:
    camera: "{{ camera_address }}"
    user: admin
    password: "{{ camera_password }}"
    state: gathered
  delegate_to: localhost
  register: camera

- name: Roll a site configuration out, removing what it does not have, after a backup
  kestrune.camera.camera_config:
    camera: "{{ camera_address }}"
    user: admin
    password: "{{ camera_password }}"
    state: overridden
    path: site.xml
    backup: true
    backup_dir: "{{ playbook_dir }}/camera-backups"
  delegate_to: localhost
'''

RETURN = r'''
objects:
  description: Objects per kind read from the camera (captured, deleted).
  returned: when the camera was read
  type: dict
  sample: {"Image": 1, "Motion": 3, "EventServer": 2, "Event": 2, "Action": 3}
removed:
  description: How many objects the reset removed, or would remove in check mode.
  returned: state is deleted
  type: int
planned:
  description: The change requests that were, or in check mode would be, sent.
  returned: state is merged, replaced or overridden
  type: list
  elements: str
gathered:
  description:
    - The camera's configuration (state gathered), per kind of object a list of objects,
      each with its C(token) on the camera and its C(parameters); an event's actions are
      in its C(Action) list. C(format) is the file format it was read in.
  returned: state is gathered
  type: dict
  sample: {"format": "2", "Motion": [{"token": "M0", "parameters": {"Name": "front_door", "Left": "0"}}]}
backup_file:
  description: The file the camera was saved to before the change.
  returned: when backup is true and a change was sent
  type: str
  sample: /srv/camera-backups/192.0.2.21-20260101T120000Z.xml
report:
  description: The tool's --json document of the last command it ran.
  returned: always
  type: dict
'''

import json
import os
import re
import tempfile
import xml.etree.ElementTree as ElementTree

from ansible.module_utils.basic import AnsibleModule

# What a reset removes; actions go with their events.
REMOVED_KINDS = ('Motion', 'EventServer', 'Event', 'Action')


class Tool(object):
    def __init__(self, module):
        self.module = module
        params = module.params
        self.executable = module.get_bin_path(params['executable'], required=False) or params['executable']
        self.camera_arguments = ['--camera=' + params['camera']]
        if params['user']:
            self.camera_arguments.append('--user=' + params['user'])
        if params['password_file']:
            self.camera_arguments.append('--password-file=' + params['password_file'])
        if params['pin']:
            self.camera_arguments.append('--pin=' + params['pin'])
        if params['ca_file']:
            self.camera_arguments.append('--ca-file=' + params['ca_file'])
        if params['trust_new']:
            self.camera_arguments.append('--trust-new')
        if params['timeout'] is not None:
            self.camera_arguments.append('--timeout=%g' % params['timeout'])
        self.environment = {}
        if params['password'] is not None:
            self.environment['KESTRUNE_PASSWORD'] = params['password']

    def run(self, arguments, camera=True, json_output=True):
        command = [self.executable] + arguments
        if camera:
            command += self.camera_arguments
        if json_output:
            command.append('--json')
        rc, out, err = self.module.run_command(command, environ_update=self.environment)
        document = {}
        if json_output:
            try:
                document = json.loads(out)
            except ValueError:
                document = {}
        return rc, document, out, err

    def fail(self, rc, document, err, what):
        errors = document.get('errors') or []
        failures = document.get('failures') or []
        # The reason of the first failed request says most; the request itself stays
        # in the report.
        if failures:
            message = failures[0].get('error', '')
        elif errors:
            message = errors[0]
        else:
            lines = [line for line in err.splitlines() if line.strip()]
            message = lines[-1] if lines else 'exit status %d' % rc
        if message.startswith('kestrune: '):
            message = message[len('kestrune: '):]
        self.module.fail_json(msg='kestrune %s failed on %s: %s' % (what, self.module.params['camera'], message),
                              rc=rc, errors=errors, report=document)

    def has_command(self, name):
        rc, _document, _out, _err = self.run(['help', name], camera=False, json_output=False)
        return rc == 0

    def capture_text(self, directory=None):
        """The camera's configuration as the tool saves it, and the tool's report."""
        handle, path = tempfile.mkstemp(prefix='.kestrune-', suffix='.xml', dir=directory)
        os.close(handle)
        try:
            rc, document, _out, err = self.run(['capture', '--output=' + path])
            if rc != 0:
                self.fail(rc, document, err, 'capture')
            with open(path, 'rb') as stream:
                text = stream.read()
        except BaseException:
            os.unlink(path)
            raise
        return text, path, document


    def backup(self):
        """Saves the camera to a new file of backup_dir before a change; returns its path.

        The tool writes it as it writes its own backups (CAMERA-TIME.xml, recording the
        camera, the time and a sequence inside), so that 'kestrune rollback --camera'
        with KESTRUNE_BACKUP_DIR set to backup_dir finds it."""
        directory = self.module.params['backup_dir']
        if not os.path.isdir(directory):
            os.makedirs(directory, 0o700)
        environment = dict(self.environment)
        environment['KESTRUNE_BACKUP_DIR'] = directory
        command = [self.executable, 'backup'] + self.camera_arguments + ['--json']
        rc, out, err = self.module.run_command(command, environ_update=environment)
        try:
            document = json.loads(out)
        except ValueError:
            document = {}
        path = document.get('backup')
        if rc != 0 or not path:
            self.fail(rc, document, err, 'capture for the backup')
        return path


def facts_of(text):
    """The configuration file as facts: per kind a list of objects, each with its token
    and parameters; the objects inside one (an event's actions) as its lists."""
    root = ElementTree.fromstring(text)

    def read(element):
        entry = {'token': element.get('token'), 'parameters': {}}
        for child in element:
            if child.tag == 'Parameter':
                entry['parameters'][child.get('name')] = child.text or ''
            else:
                entry.setdefault(child.tag, []).append(read(child))
        return entry

    facts = {'format': root.get('version', '1')}
    for element in root:
        facts.setdefault(element.tag, []).append(read(element))
    return facts


def read_text(path):
    try:
        with open(path, 'rb') as stream:
            return stream.read()
    except (IOError, OSError):
        return None


def without_removed_kinds(text):
    """The configuration a reset leaves, for the diff: the file without the removed objects."""
    lines = text.decode('utf-8').splitlines(True)
    kept = []
    skipping = None
    for line in lines:
        match = re.match(r'^ <(\w+)(?:\s[^>]*)?(/?)>', line)
        if skipping is None and match and match.group(1) in REMOVED_KINDS:
            if match.group(2) != '/' and not re.search(r'</%s>\s*$' % match.group(1), line):
                skipping = match.group(1)
            continue
        if skipping is not None:
            if re.match(r'^ </%s>' % skipping, line):
                skipping = None
            continue
        kept.append(line)
    return ''.join(kept).encode('utf-8')


def count_removed(objects):
    return sum(int(objects.get(kind, 0)) for kind in ('Motion', 'EventServer', 'Event'))


NAME = re.compile(r'^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$')


def own_path(module):
    """The file of I(path): the host's own NAME.xml when I(path) is a folder."""
    path = module.params['path']
    if path is None or not os.path.isdir(path):
        return path, False
    name = module.params['name']
    if not name:
        module.fail_json(msg='%s is a folder: name the camera (name: "{{ inventory_hostname }}") for its file there' % path)
    if not NAME.match(name):
        module.fail_json(msg="'%s' cannot name a camera's file: use letters, digits, '_', '-' and '.', "
                             "not starting with '.' or '-'" % name)
    return os.path.join(path, name + '.xml'), True


def captured(module, tool):
    path, _folder = own_path(module)
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        module.fail_json(msg='%s: no such directory' % directory)
    new, temporary, document = tool.capture_text(directory)
    try:
        old = read_text(path)
        changed = old != new
        result = dict(changed=changed, objects=document.get('objects', {}), report=document, path=path)
        if module._diff:
            result['diff'] = dict(before=(old or b'').decode('utf-8', 'replace'), after=new.decode('utf-8', 'replace'),
                                  before_header=path, after_header='%s (camera %s)' % (path, module.params['camera']))
        if changed and not module.check_mode:
            if os.path.lexists(path):
                # A replaced file keeps its mode and owner.
                module.atomic_move(temporary, path)
            else:
                # A new file stays readable by its owner only (0600), as the tool made it:
                # the module's atomic move would give it the default mode.
                os.rename(temporary, path)
            temporary = None
    finally:
        if temporary:
            os.unlink(temporary)
    module.exit_json(**result)


def gathered(module, tool):
    text, temporary, document = tool.capture_text()
    os.unlink(temporary)
    try:
        facts = facts_of(text)
    except ElementTree.ParseError as error:
        module.fail_json(msg='the configuration of %s could not be read: %s' % (module.params['camera'], error))
    module.exit_json(changed=False, gathered=facts, objects=document.get('objects', {}), report=document,
                     ansible_facts={'kestrune_camera_config': facts})


def deleted(module, tool):
    # The camera is read first: a reset is sent only when there is something to remove,
    # so that a second run changes nothing and says so.
    text, temporary, document = tool.capture_text()
    os.unlink(temporary)
    objects = document.get('objects', {})
    removed = count_removed(objects)
    result = dict(changed=removed > 0, removed=removed, objects=objects, report=document)
    if module._diff:
        result['diff'] = dict(before=text.decode('utf-8', 'replace'),
                              after=without_removed_kinds(text).decode('utf-8', 'replace'),
                              before_header='camera %s' % module.params['camera'],
                              after_header='camera %s after the reset' % module.params['camera'])
    if removed > 0 and not module.check_mode:
        if module.params['backup']:
            result['backup_file'] = tool.backup()
        rc, reset_document, _out, err = tool.run(['reset', '--yes'])
        if rc != 0:
            tool.fail(rc, reset_document, err, 'reset')
        result['report'] = reset_document
    module.exit_json(**result)


def applied(module, tool):
    state = module.params['state']
    if not tool.has_command('apply'):
        module.fail_json(msg='state=%s needs kestrune apply, which %s does not have' % (state, tool.executable))
    path, folder = own_path(module)
    if folder and not os.path.lexists(path):
        # Not this camera's to change: the folder holds no wanted state for it.
        module.exit_json(changed=False, skipped=True, msg='no %s in %s' % (os.path.basename(path), module.params['path']))
    if not os.path.isfile(path):
        module.fail_json(msg='%s: no such file' % path)
    options = {'overridden': ['--prune'], 'replaced': ['--replace']}.get(state, [])

    rc, document, out, err = tool.run(['plan', path] + options)
    if rc != 0:
        tool.fail(rc, document, err, 'plan')
    planned = document.get('planned')
    if planned is None:
        rc, _document, out, err = tool.run(['plan', path] + options, json_output=False)
        # One request a line; anything else the plan prints is not a request.
        planned = [line for line in out.splitlines() if '/axis-cgi/admin/param.cgi?' in line]
    result = dict(changed=bool(planned), planned=planned, report=document)

    if module._diff:
        # diff: 0 the same, 1 differences, 2 trouble.
        rc, _document, out, err = tool.run(['diff', path], json_output=False)
        if rc not in (0, 1):
            tool.fail(rc, {}, err, 'diff')
        result['diff'] = dict(prepared=out)

    if planned and not module.check_mode:
        if module.params['backup']:
            result['backup_file'] = tool.backup()
        # The module's state is the confirmation that apply --prune or --replace asks for.
        secrets = []
        if module.params['secrets_file']:
            secrets.append('--secrets=' + module.params['secrets_file'])
        if module.params['without_secrets']:
            secrets.append('--without-secrets')
        rc, apply_document, _out, err = tool.run(['apply', path] + options + (['--yes'] if options else []) + secrets)
        # 7: applied, but objects were added without a secret nobody knew, as asked.
        if rc == 7 and module.params['without_secrets']:
            for line in err.splitlines():
                if 'added without its secret' in line:
                    module.warn(line[len('kestrune: '):] if line.startswith('kestrune: ') else line)
        elif rc != 0:
            tool.fail(rc, apply_document, err, 'apply')
        result['report'] = apply_document
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            camera=dict(type='str', required=True),
            user=dict(type='str'),
            password=dict(type='str', no_log=True),
            password_file=dict(type='path', no_log=False),
            pin=dict(type='str'),
            ca_file=dict(type='path'),
            trust_new=dict(type='bool', default=False),
            backup=dict(type='bool', default=False),
            backup_dir=dict(type='path'),
            state=dict(type='str', required=True,
                       choices=['gathered', 'captured', 'merged', 'replaced', 'overridden', 'deleted']),
            path=dict(type='path'),
            name=dict(type='str'),
            timeout=dict(type='float'),
            secrets_file=dict(type='path', no_log=False),
            without_secrets=dict(type='bool', default=False),
            executable=dict(type='path', default='kestrune'),
        ),
        required_if=[
            ('state', 'captured', ('path',)),
            ('state', 'merged', ('path',)),
            ('state', 'replaced', ('path',)),
            ('state', 'overridden', ('path',)),
            ('backup', True, ('backup_dir',)),
        ],
        mutually_exclusive=[('password', 'password_file'), ('pin', 'ca_file'), ('pin', 'trust_new')],
        supports_check_mode=True,
    )
    tool = Tool(module)
    state = module.params['state']
    if state == 'gathered':
        gathered(module, tool)
    elif state == 'captured':
        captured(module, tool)
    elif state == 'deleted':
        deleted(module, tool)
    else:
        applied(module, tool)


if __name__ == '__main__':
    main()
