#!/usr/bin/env python3
"""Holds a module's DOCUMENTATION to the options its code takes, offline.

The sanity test that does this for real needs downloads; this covers its main point:
every option documented as the code takes it (type, default, required, choices), and
DOCUMENTATION, EXAMPLES and RETURN readable YAML whose examples use known options.
Usage: check-module-docs.py MODULE.py
"""
import ast
import sys

import yaml


def options_taken(tree):
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and getattr(node.func, 'id', None) == 'AnsibleModule':
            for keyword in node.keywords:
                if keyword.arg == 'argument_spec':
                    return literal_dict(keyword.value)
    raise SystemExit('no AnsibleModule call that names its options found')


def literal_dict(node):
    # dict(a=dict(...)) or {'a': {...}}, as modules write them
    if isinstance(node, ast.Call) and getattr(node.func, 'id', None) == 'dict':
        return {k.arg: literal_dict(k.value) for k in node.keywords}
    if isinstance(node, ast.Dict):
        return {ast.literal_eval(k): literal_dict(v) for k, v in zip(node.keys, node.values)}
    return ast.literal_eval(node)


def main(path):
    with open(path, encoding='utf-8') as source:
        tree = ast.parse(source.read(), path)
    texts = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            name = getattr(node.targets[0], 'id', None)
            if name in ('DOCUMENTATION', 'EXAMPLES', 'RETURN'):
                texts[name] = ast.literal_eval(node.value)
    problems = []
    for name in ('DOCUMENTATION', 'EXAMPLES', 'RETURN'):
        if name not in texts:
            problems.append('%s is missing' % name)
    if problems:
        raise SystemExit('\n'.join(problems))
    documentation = yaml.safe_load(texts['DOCUMENTATION'])
    examples = yaml.safe_load(texts['EXAMPLES'])
    yaml.safe_load(texts['RETURN'])

    documented = documentation.get('options') or {}
    taken = options_taken(tree)
    for option in sorted(set(taken) | set(documented)):
        if option not in documented:
            problems.append('option %s is taken but not documented' % option)
            continue
        if option not in taken:
            problems.append('option %s is documented but not taken' % option)
            continue
        code, doc = taken[option], documented[option]
        for field, fallback in (('type', 'str'), ('default', None), ('required', False), ('choices', None)):
            if code.get(field, fallback) != doc.get(field, fallback):
                problems.append('option %s: %s is %r in the code, %r in the documentation'
                                % (option, field, code.get(field, fallback), doc.get(field, fallback)))
        if not doc.get('description'):
            problems.append('option %s has no description' % option)

    module = documentation.get('module')
    for task in examples or []:
        arguments = next((v for k, v in task.items() if k.split('.')[-1] == module), None)
        if arguments is None:
            problems.append('example %r does not use the module' % task.get('name'))
            continue
        for option in arguments:
            if option not in taken:
                problems.append('example %r uses unknown option %s' % (task.get('name'), option))
    if problems:
        raise SystemExit('\n'.join(problems))
    print('%s: %d options agree with the documentation, %d examples checked'
          % (path, len(taken), len(examples or [])))


if __name__ == '__main__':
    main(sys.argv[1])
