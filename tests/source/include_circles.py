"""Reads the #include "..." lines of a source folder and fails when its rooms
lean on each other in a circle.

    python3 include_circles.py [--order] FOLDER

A room is a file and its header together (display_layout.cpp with
display_layout.h): the base name without its extension.  Room A leans on
room B when a file of A includes a header of B that lies in FOLDER; headers
from elsewhere (the system's, res/resource.h) are not rooms.  Every circle
is printed with the include lines that close it, one room a step, and the
exit code is 1; without a circle the exit code is 0 and, with --order, the
rooms are printed from the bottom up, each with the rooms it leans on.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.c', '.cc', '.cpp', '.h', '.hpp')


def room_of(name):
    return os.path.splitext(os.path.basename(name))[0]


def read_leans(folder):
    """{room: {room leaned on: (file, line number, included name)}} for the
    files of folder (not its subfolders)."""
    files = sorted(f for f in os.listdir(folder)
                   if f.endswith(SOURCE_ENDINGS) and os.path.isfile(os.path.join(folder, f)))
    present = set(files)
    leans = {room_of(f): {} for f in files}
    for f in files:
        with open(os.path.join(folder, f), encoding='utf-8', errors='replace') as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in present:
                    continue
                target = room_of(m.group(1))
                if target != room_of(f):
                    leans[room_of(f)].setdefault(target, (f, number, m.group(1)))
    return leans


def circles(leans):
    """The rooms that lie on a circle, as groups of rooms that all reach each
    other (Tarjan's strongly connected components), each sorted."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(room):
        # Iterative, so a long chain of rooms cannot exhaust the recursion.
        work = [(room, iter(sorted(leans[room])))]
        index[room] = low[room] = counter[0]
        counter[0] += 1
        stack.append(room)
        on_stack.add(room)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(leans[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for room in sorted(leans):
        if room not in index:
            visit(room)
    return sorted(groups)


def one_circle(leans, group):
    """A shortest way round from the group's first room back to it, inside
    the group: the rooms in order, the first one again at the end."""
    members = set(group)
    start = group[0]
    came_from = {start: None}
    queue = [start]
    while queue:
        room = queue.pop(0)
        for target in sorted(leans[room]):
            if target not in members:
                continue
            if target == start:
                path = [room]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if target not in came_from:
                came_from[target] = room
                queue.append(target)
    return [start, start]


def bottom_up(leans):
    """The rooms in an order where each comes after every room it leans on
    (ties by name), for a folder without circles."""
    order, placed = [], set()
    while len(order) < len(leans):
        ready = sorted(r for r in leans if r not in placed and set(leans[r]) <= placed)
        if not ready:
            break
        order.extend(ready)
        placed.update(ready)
    return order


def main(argv):
    args = [a for a in argv if a != '--order']
    if len(args) != 1 or not os.path.isdir(args[0]):
        print(__doc__, file=sys.stderr)
        return 2
    leans = read_leans(args[0])
    groups = circles(leans)
    for group in groups:
        path = one_circle(leans, group)
        print('circle of %d rooms: %s' % (len(group), ', '.join(group)))
        print('  round: %s' % ' -> '.join(path))
        for a, b in zip(path, path[1:]):
            f, number, name = leans[a][b]
            print('  %s:%d includes "%s"' % (f, number, name))
    if groups:
        return 1
    if '--order' in argv:
        order = bottom_up(leans)
        width = max(len(room) for room in order) if order else 0
        for room in order:
            print('%-*s  %s' % (width, room, ', '.join(sorted(leans[room])) or '-'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
