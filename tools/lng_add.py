#!/usr/bin/env python3
"""Adds or replaces numbered entries of a language file (UTF-16LE with BOM, CR LF), keeping
every other line as it is. Entries go after the highest numbered entry below them.

usage: lng_add.py FILE N=TEXT [N=TEXT ...]
"""
import re
import sys


def main():
    path = sys.argv[1]
    raw = open(path, 'rb').read()
    lines = raw.decode('utf-16').split('\r\n')
    for arg in sys.argv[2:]:
        num, text = arg.split('=', 1)
        n = int(num)
        key = re.compile(r'^(\d+)=')
        at = None
        for i, line in enumerate(lines):
            m = key.match(line)
            if not m:
                continue
            k = int(m.group(1))
            if k == n:
                lines[i] = f'{n}={text}'
                at = -1
                break
            if k < n:
                at = i
        if at is None:
            raise SystemExit(f'{path}: no numbered entry below {n}')
        if at >= 0:
            lines.insert(at + 1, f'{n}={text}')
    open(path, 'wb').write(b'\xff\xfe' + '\r\n'.join(lines).encode('utf-16-le'))


if __name__ == '__main__':
    main()
