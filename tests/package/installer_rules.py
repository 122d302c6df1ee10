"""The rules that Windows Installer's validation (the ICE rules) and its table
pages set for a per-user package, as checks of the package's tables. Each
rule is a function of a Package that returns what breaks it, one finding a
line, each naming the rows it read ("File wipeguard.exe", "Component
Programs"); an empty list is a pass. RULES lists them by name."""

import copy
import os
import re
import subprocess
import tempfile

import release

# Standard folders in the user's profile that stay there whatever ALLUSERS
# says, and those that move to the all-users profile in a per-machine install.
PER_USER_ONLY = {'AppDataFolder', 'FavoritesFolder', 'NetHoodFolder', 'PersonalFolder',
                 'PrintHoodFolder', 'RecentFolder', 'SendToFolder', 'MyPicturesFolder',
                 'LocalAppDataFolder'}
BY_ALLUSERS = {'AdminToolsFolder', 'DesktopFolder', 'ProgramMenuFolder', 'StartMenuFolder',
               'StartupFolder', 'TemplateFolder'}
HKCU, REGISTRY_KEY_PATH, FILE_CHECKSUM = '1', 4, 1024
COMMENTS = 'This installer database contains the logic and data required to install %s.'
TABLES = ['File', 'Directory', 'Shortcut', 'Component', 'Registry', 'RemoveFile',
          'LaunchCondition', 'MsiFileHash', 'Feature', 'Property', 'Icon']


def has_version_resource(data):
    """Whether a file is a PE image with a version block (resource type 16)."""
    return release.is_pe(data) and 16 in release.resource_types(data)


def checksum_state(data):
    """'valid', 'invalid' or None (no PE image, or no checksum) for a file, as
    osslsigncode computes the PE checksum."""
    if data[:2] != b'MZ':
        return None
    with tempfile.NamedTemporaryFile(suffix='.exe') as f:
        f.write(data)
        f.flush()
        out = subprocess.run(['osslsigncode', 'verify', '-in', f.name], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=60).stdout
    if re.search(r'^Calculated PE checksum', out, re.M):
        return 'invalid'
    m = re.search(r'^PE checksum\s*:\s*([0-9A-Fa-f]+)', out, re.M)
    return 'valid' if m and int(m.group(1), 16) else None


class Package:
    """What the rules read: tables (name -> rows as dicts of column -> text),
    the summary (field -> text), the payload (long file name -> bytes), each
    program's checksum state, and the version every versioned program of the
    release carries (version, language)."""

    def __init__(self, tables, summary, payload, checksums, version):
        self.tables, self.summary, self.payload = tables, summary, payload
        self.checksums, self.version = checksums, version

    @classmethod
    def read(cls, msi, payload, version):
        tables = {name: release.table(msi, name) for name in TABLES}
        return cls(tables, release.summary(msi), payload,
                   {name: checksum_state(data) for name, data in payload.items()}, version)

    def copy(self):
        return Package(copy.deepcopy(self.tables), dict(self.summary), self.payload,
                       self.checksums, self.version)

    def rows(self, table):
        return self.tables[table]

    def by_key(self, table, key):
        return {r[key]: r for r in self.tables[table]}

    def properties(self):
        return {r['Property']: r['Value'] for r in self.tables['Property']}

    def ancestors(self, directory):
        """The directory and its parents up to the root, ids."""
        dirs = self.by_key('Directory', 'Directory')
        out = []
        while directory in dirs and directory not in out:
            out.append(directory)
            directory = dirs[directory]['Directory_Parent']
        return out

    def place(self, directory):
        """'user', 'machine' or 'either' for what goes into a directory:
        the profile folders that follow ALLUSERS are the user's in a package
        without ALLUSERS and the machine's with ALLUSERS=1."""
        chain = set(self.ancestors(directory))
        if chain & PER_USER_ONLY:
            return 'user'
        if chain & BY_ALLUSERS:
            return by_allusers(self.properties())
        return 'machine'

    def in_profile(self, directory):
        return bool(set(self.ancestors(directory)) & (PER_USER_ONLY | BY_ALLUSERS))


def by_allusers(props):
    return {'': 'user', '1': 'machine'}.get(props.get('ALLUSERS', ''), 'either')


def long_name(name):
    return name.split('|')[-1]


# ---- ICE03: names of the Filename type -------------------------------------------

SHORT_NAME = re.compile(r'[^\\?|><:/*"+,;=\[\] .]{1,8}(\.[^\\?|><:/*"+,;=\[\] .]{1,3})?')
LONG_NAME = re.compile(r'[^\\?|><:/*"]+')


def filename_problem(value):
    """Why a Filename value is not "short" or "short|long", or None."""
    if '|' not in value:
        return None if SHORT_NAME.fullmatch(value) else 'is a long name with no short name'
    short, _, long = value.partition('|')
    if not SHORT_NAME.fullmatch(short):
        return 'has %r as its short name, which is no 8.3 name' % short
    if not LONG_NAME.fullmatch(long) or long.endswith(('.', ' ')):
        return 'has %r as its long name, which is no file name' % long
    return None


def ice03(pkg):
    found = []
    for r in pkg.rows('File'):
        why = filename_problem(r['FileName'])
        if why:
            found.append('File %s: FileName %r %s' % (r['File'], r['FileName'], why))
    for r in pkg.rows('Directory'):
        if not r['Directory_Parent'] or r['Directory_Parent'] == r['Directory']:
            continue  # a root: its DefaultDir names a property, not a folder
        for part in r['DefaultDir'].split(':'):
            why = None if part == '.' else filename_problem(part)
            if why:
                found.append('Directory %s: DefaultDir %r %s' % (r['Directory'], part, why))
    for r in pkg.rows('Shortcut'):
        why = filename_problem(r['Name'])
        if why:
            found.append('Shortcut %s: Name %r %s' % (r['Shortcut'], r['Name'], why))
    return found


# ---- the File table: versions, hashes, checksums ---------------------------------

def file_versions(pkg):
    """A program with a version resource is a versioned file: its version and
    language in the File table, and no MsiFileHash row, which is for
    unversioned files only. A file without one has no version."""
    found = []
    hashes = pkg.by_key('MsiFileHash', 'File_')
    for r in pkg.rows('File'):
        name = long_name(r['FileName'])
        if has_version_resource(pkg.payload[name]):
            if (r['Version'], r['Language']) != pkg.version:
                found.append('File %s: Version %r, Language %r; its version resource says %r, %r'
                             % ((r['File'], r['Version'], r['Language']) + pkg.version))
            if r['File'] in hashes:
                found.append('MsiFileHash %s: a hash row for a versioned file' % r['File'])
        elif r['Version']:
            found.append('File %s: Version %r for a file without a version resource'
                         % (r['File'], r['Version']))
    return found


def file_checksums(pkg):
    """msidbFileAttributesChecksum exactly where the file's PE checksum is
    valid, so that a repair can tell a damaged copy."""
    found = []
    for r in pkg.rows('File'):
        valid = pkg.checksums.get(long_name(r['FileName'])) == 'valid'
        marked = bool(int(r['Attributes'] or 0) & FILE_CHECKSUM)
        if valid != marked:
            found.append('File %s: Attributes %s %s the checksum bit (1024); its PE checksum is %s'
                         % (r['File'], r['Attributes'], 'has' if marked else 'lacks',
                            pkg.checksums.get(long_name(r['FileName'])) or 'absent'))
    return found


# ---- per-user components: ICE38, ICE43, ICE57, ICE64, ICE90 -----------------------

def hkcu_key_path_problem(pkg, component):
    """Why a component's key path is no HKCU value of its own, or None."""
    c = pkg.by_key('Component', 'Component')[component]
    if not int(c['Attributes'] or 0) & REGISTRY_KEY_PATH:
        return 'Attributes %s: its key path is a file (KeyPath %r)' % (c['Attributes'], c['KeyPath'])
    reg = pkg.by_key('Registry', 'Registry').get(c['KeyPath'])
    if reg is None:
        return 'KeyPath %r is no Registry row' % c['KeyPath']
    if reg['Root'] != HKCU:
        return 'KeyPath is Registry %s, under root %s, not HKCU' % (reg['Registry'], reg['Root'])
    if reg['Component_'] != component:
        return 'KeyPath is Registry %s, which belongs to component %s' % (
            reg['Registry'], reg['Component_'])
    return None


def ice38(pkg):
    """A component installed into the user's profile keeps its key path under HKCU."""
    found = []
    for c in pkg.rows('Component'):
        if pkg.in_profile(c['Directory_']):
            why = hkcu_key_path_problem(pkg, c['Component'])
            if why:
                found.append('Component %s (Directory %s, in the profile): %s'
                             % (c['Component'], c['Directory_'], why))
    return found


def ice43(pkg):
    """A component with a non-advertised shortcut keeps its key path under HKCU."""
    features = set(pkg.by_key('Feature', 'Feature'))
    found = []
    for s in pkg.rows('Shortcut'):
        if s['Target'] not in features:
            why = hkcu_key_path_problem(pkg, s['Component_'])
            if why:
                found.append('Component %s (Shortcut %s, not advertised): %s'
                             % (s['Component_'], s['Shortcut'], why))
    return found


def ice57(pkg):
    """No component mixes per-user and per-machine data: its registry values,
    files, shortcuts and folder key path."""
    props = pkg.properties()
    places = {c['Component']: [] for c in pkg.rows('Component')}
    for r in pkg.rows('Registry'):
        place = {'1': 'user', '-1': by_allusers(props)}.get(r['Root'], 'machine')
        places[r['Component_']].append((place, 'Registry %s' % r['Registry']))
    components = pkg.by_key('Component', 'Component')
    for f in pkg.rows('File'):
        directory = components[f['Component_']]['Directory_']
        places[f['Component_']].append((pkg.place(directory), 'File %s' % f['File']))
    for s in pkg.rows('Shortcut'):
        places[s['Component_']].append((pkg.place(s['Directory_']), 'Shortcut %s' % s['Shortcut']))
    for c in pkg.rows('Component'):
        if not c['KeyPath']:
            places[c['Component']].append((pkg.place(c['Directory_']),
                                           'Directory %s (key path)' % c['Directory_']))
    found = []
    for component, items in places.items():
        kinds = {place for place, _ in items}
        if len(kinds) > 1 or 'either' in kinds:
            found.append('Component %s mixes %s' % (component, ', '.join(
                '%s (%s)' % (row, place) for place, row in items)))
    return found


def ice64(pkg):
    """Every folder the package makes in the profile is removed again (a
    RemoveFile row without a file name for it), or it would outlive the
    package in roaming profiles."""
    removed = {r['DirProperty'] for r in pkg.rows('RemoveFile') if not r['FileName']}
    found = []
    for d in pkg.rows('Directory'):
        made = d['DefaultDir'].split(':')[0] != '.'
        if made and d['Directory_Parent'] and pkg.in_profile(d['Directory']) \
                and d['Directory'] not in removed:
            found.append('Directory %s (in the profile): no RemoveFile row removes it'
                         % d['Directory'])
    return found


def ice90(pkg):
    """No shortcut goes into a profile folder named by a public (all capitals)
    property, which a change of ALLUSERS in the UI sequence would leave
    pointing elsewhere."""
    return ['Shortcut %s: Directory_ %s is a public property in the profile'
            % (s['Shortcut'], s['Directory_'])
            for s in pkg.rows('Shortcut')
            if re.fullmatch(r'[A-Z0-9_.]*[A-Z][A-Z0-9_.]*', s['Directory_'])
            and pkg.in_profile(s['Directory_'])]


# ---- ICE91's condition: never installed for the machine -----------------------------

# What ALLUSERS (and MSIINSTALLPERUSER) are when the launch conditions run:
# Windows Installer has turned ALLUSERS=2 into "" for this user or 1 for the
# machine by then.
PER_USER_RUNS = [{}, {'MSIINSTALLPERUSER': '1'}]
PER_MACHINE_RUNS = [{'ALLUSERS': '1'}, {'ALLUSERS': '1', 'MSIINSTALLPERUSER': ''}]


def ice91_condition(pkg):
    """ICE91's warnings about files and shortcuts in folders that stay in one
    user's profile are harmless only if the package is never installed for
    the machine: a launch condition that stops such an install, with a
    message that says to install it as each user, and lets a per-user one
    go on."""
    components = pkg.by_key('Component', 'Component')
    per_user = ['File %s' % f['File'] for f in pkg.rows('File')
                if set(pkg.ancestors(components[f['Component_']]['Directory_'])) & PER_USER_ONLY]
    per_user += ['Shortcut %s' % s['Shortcut'] for s in pkg.rows('Shortcut')
                 if set(pkg.ancestors(s['Directory_'])) & PER_USER_ONLY]
    if not per_user:
        return []
    conditions = pkg.rows('LaunchCondition')
    found = []
    for run in PER_USER_RUNS:
        for c in conditions:
            if not evaluate(c['Condition'], run):
                found.append('LaunchCondition %r stops a per-user install (%s)'
                             % (c['Condition'], run or 'no ALLUSERS'))
    for run in PER_MACHINE_RUNS:
        stops = [c for c in conditions if not evaluate(c['Condition'], run)]
        if not stops:
            found.append('%s go into one profile, and no LaunchCondition stops an install '
                         'with %s' % (', '.join(per_user), run))
        for c in stops:
            if 'each user' not in c['Description']:
                found.append('LaunchCondition %r: its message %r does not say to install '
                             'it as each user' % (c['Condition'], c['Description']))
    return found


_TOKEN = re.compile(r'\s*(?:(\()|(\))|(<>|>=|<=|=|<|>)|"([^"]*)"|(-?\d+)|([A-Za-z_][A-Za-z0-9_.]*))')
COMPARISONS = {'=': lambda a, b: a == b, '<>': lambda a, b: a != b,
               '<': lambda a, b: a < b, '>': lambda a, b: a > b,
               '<=': lambda a, b: a <= b, '>=': lambda a, b: a >= b}


def evaluate(condition, props):
    """A Windows Installer condition of NOT, AND, OR, parentheses and the
    comparisons over properties (unset is ""), numbers and quoted texts. A
    property whose text is an integer compares as one; a text compared with
    a number is true only for <>."""
    tokens, pos = [], 0
    while pos < len(condition.rstrip()):
        m = _TOKEN.match(condition, pos)
        if not m:
            raise ValueError('cannot read condition %r at %d' % (condition, pos))
        pos = m.end()
        if m.group(6) and m.group(6).upper() in ('NOT', 'AND', 'OR'):
            tokens.append((m.group(6).upper(), None))
        elif m.group(6):
            tokens.append(('value', props.get(m.group(6), '')))
        elif m.group(5):
            tokens.append(('value', int(m.group(5))))
        elif m.group(4) is not None:
            tokens.append(('value', m.group(4)))
        else:
            tokens.append((m.group(1) or m.group(2) or m.group(3), None))
    tokens.append(('end', None))
    at = [0]

    def take(kind=None):
        token = tokens[at[0]]
        if kind and token[0] != kind:
            raise ValueError('condition %r: %s where %s belongs' % (condition, token[0], kind))
        at[0] += 1
        return token

    def number(v):
        return int(v) if isinstance(v, str) and re.fullmatch(r'-?\d+', v) else v

    def atom():
        kind, value = take()
        if kind == '(':
            v = either()
            take(')')
            return v
        if kind != 'value':
            raise ValueError('condition %r: %s where a value belongs' % (condition, kind))
        if tokens[at[0]][0] in COMPARISONS:
            op = take()[0]
            other = take('value')[1]
            a, b = number(value), number(other)
            if type(a) is not type(b):
                return op == '<>'
            return COMPARISONS[op](a, b)
        return value not in ('', 0)

    def negation():
        if tokens[at[0]][0] == 'NOT':
            take()
            return not negation()
        return atom()

    def both():
        v = negation()
        while tokens[at[0]][0] == 'AND':
            take()
            v = negation() and v
        return v

    def either():
        v = both()
        while tokens[at[0]][0] == 'OR':
            take()
            v = both() or v
        return v

    result = either()
    take('end')
    return result


# ---- the shortcut's icon and the summary --------------------------------------------

def shortcut_icons(pkg):
    """A shortcut's icon is named with its target's extension, or it has none
    (the target's own icon is shown)."""
    files = {r['File']: long_name(r['FileName']) for r in pkg.rows('File')}
    found = []
    for s in pkg.rows('Shortcut'):
        if not s['Icon_']:
            continue
        m = re.fullmatch(r'\[#(.+)\]', s['Target'])
        target = files.get(m.group(1), '') if m else s['Target']
        if os.path.splitext(s['Icon_'])[1].lower() != os.path.splitext(target)[1].lower():
            found.append('Shortcut %s: Icon_ %s is not named with the extension of its target %s'
                         % (s['Shortcut'], s['Icon_'], s['Target']))
    return found


def summary_fields(pkg):
    """Subject is the product's name; Comments the sentence the Comments page
    gives for an installer database."""
    product = pkg.properties().get('ProductName', '')
    expected = {'Subject': product, 'Comments': COMMENTS % product}
    return ['Summary %s: %r, not %r' % (field, pkg.summary.get(field), text)
            for field, text in expected.items() if pkg.summary.get(field) != text]


# ---- the user's period: the program's, whatever the package does --------------

SETTING_KEY = r'Software\Talvero, Inc.\Glintor Utility'
PERMANENT, NEVER_OVERWRITE = 16, 128


def setting_kept(pkg):
    """A value the package writes under the program's setting key (the period
    given at install) is the user's from then on: its component is
    permanent (a removal leaves it), never overwrites (its key path is that
    value, so a repair or an upgrade leaves the user's own), and is installed
    only when a property asks for it."""
    components = pkg.by_key('Component', 'Component')
    found = []
    for r in pkg.rows('Registry'):
        if r['Root'] != HKCU or r['Key'].lower() != SETTING_KEY.lower():
            continue
        c = components[r['Component_']]
        attributes = int(c['Attributes'] or 0)
        if attributes & (PERMANENT | NEVER_OVERWRITE) != PERMANENT | NEVER_OVERWRITE:
            found.append('Component %s (Registry %s): Attributes %s lack permanent (16) or '
                         'never overwrite (128)' % (c['Component'], r['Registry'], attributes))
        if c['KeyPath'] != r['Registry']:
            found.append('Component %s (Registry %s): its key path is %r, not the value'
                         % (c['Component'], r['Registry'], c['KeyPath']))
        if not c['Condition'] or evaluate(c['Condition'], {}):
            found.append('Component %s (Registry %s): condition %r installs it without '
                         'the property' % (c['Component'], r['Registry'], c['Condition']))
    return found


RULES = [
    ('ICE03', ice03),
    ('File.Version and File.Language', file_versions),
    ('File.Attributes checksum', file_checksums),
    ('ICE38', ice38),
    ('ICE43', ice43),
    ('ICE57', ice57),
    ('ICE64', ice64),
    ('ICE90', ice90),
    ("ICE91's condition", ice91_condition),
    ('shortcut icon', shortcut_icons),
    ('summary information', summary_fields),
    ("the user's period kept", setting_kept),
]
