#!/usr/bin/env python3
"""Makes README.txt, what a Windows user opens, from README.md: the part of it
written for the person cleaning (everything before the developer's part), as
plain text with CRLF line ends, so that Notepad shows it well and the two
cannot drift apart.

    readme_txt.py README.md README.txt
"""

import re
import sys

# The heading where the part for the person cleaning ends.
DEVELOPER_HEADING = '## For the developer'

_CODE_SPAN = re.compile(r'`([^`]*)`')
_STRONG = re.compile(r'\*\*(.+?)\*\*|__(.+?)__')
_LINK = re.compile(r'\[([^\]]*)\]\(([^)\s]*)\)')
_ESCAPE = re.compile(r'\\([\\`*_{}\[\]()#+\-.!<>|])')


def _inline(text):
    """One line of running text without Markdown's marks. Code spans stand as
    they are (a registry path keeps its backslashes); elsewhere emphasis and
    escapes go, and a link keeps its address in brackets."""
    out, pos = [], 0
    for m in _CODE_SPAN.finditer(text):
        out.append(_prose(text[pos:m.start()]))
        out.append(m.group(1))
        pos = m.end()
    out.append(_prose(text[pos:]))
    return ''.join(out)


def _prose(text):
    text = _LINK.sub(lambda m: m.group(1) if m.group(1) == m.group(2)
                     else '%s (%s)' % (m.group(1), m.group(2)), text)
    text = _STRONG.sub(lambda m: m.group(1) or m.group(2), text)
    return _ESCAPE.sub(r'\1', text)


def user_part(markdown):
    """The lines of README.md before the developer's heading."""
    lines = markdown.replace('\r\n', '\n').split('\n')
    try:
        end = lines.index(DEVELOPER_HEADING)
    except ValueError:
        raise ValueError('README.md has no line %r where the part for the person '
                         'cleaning ends' % DEVELOPER_HEADING) from None
    return lines[:end]


def to_text(lines):
    """Plain text lines: headings underlined, code blocks (indented by four)
    kept as they stand, running text without its marks, no trailing blank
    lines."""
    out = []
    for line in lines:
        heading = re.match(r'^(#{1,6})\s+(.*?)\s*#*\s*$', line)
        if heading:
            title = _inline(heading.group(2))
            out += [title, ('=' if len(heading.group(1)) == 1 else '-') * len(title)]
        elif line.startswith('    ') or line.startswith('\t'):
            out.append(line.rstrip())
        else:
            out.append(_inline(line).rstrip())
    while out and not out[-1]:
        out.pop()
    return out


def readme_txt(markdown):
    """The bytes of README.txt for the text of README.md. ASCII stays ASCII;
    anything else is UTF-8 with a byte-order mark, the one way older Notepads
    tell UTF-8 from the ANSI code page."""
    text = '\r\n'.join(to_text(user_part(markdown))) + '\r\n'
    try:
        return text.encode('ascii')
    except UnicodeEncodeError:
        return b'\xef\xbb\xbf' + text.encode('utf-8')


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: readme_txt.py README.md README.txt\n')
        return 2
    with open(argv[1], encoding='utf-8') as f:
        data = readme_txt(f.read())
    with open(argv[2], 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
