"""The resources built into wipeguard.exe, read straight from the file: the
PE resource directory is walked here with struct, so no program has to run.
Every template is decoded field by field and compared with what the program
promises: the splash bitmap's header, the menu of commands, the two dialogs
with every control, the icon group and its icon, and the version block, all
in U.S. English. Also the identifiers of res/resource.h: within a group (the
menu commands, the controls of one dialog) no two may share a number, or a
command or a control would answer for another."""

import os
import re
import struct
import unittest
import xml.etree.ElementTree as ET

import wg

RESOURCE_H = os.path.join(wg.REPO, 'res', 'resource.h')

RT_ICON, RT_BITMAP, RT_MENU, RT_DIALOG, RT_GROUP_ICON, RT_VERSION = 3, 2, 4, 5, 14, 16
RT_MANIFEST = 24
LANG_EN_US = 1033

WS_POPUP, WS_CHILD, WS_VISIBLE, WS_CAPTION = 0x80000000, 0x40000000, 0x10000000, 0x00C00000
WS_BORDER, WS_GROUP, WS_TABSTOP = 0x00800000, 0x00020000, 0x00010000
DS_SETFONT = 0x40
SS_LEFT, SS_CENTER = 0x0, 0x1
ES_AUTOHSCROLL = 0x80
BS_PUSHBUTTON, BS_DEFPUSHBUTTON = 0x0, 0x1
MF_POPUP, MF_END = 0x10, 0x80
CHILD = WS_CHILD | WS_VISIBLE

# The predefined control classes that a template may name by atom.
CLASS_ATOMS = {0x80: 'button', 0x81: 'edit', 0x82: 'static', 0x83: 'listbox',
               0x84: 'scrollbar', 0x85: 'combobox'}


# ---- the PE file -----------------------------------------------------------

def read_resources(path):
    """{(type, id, language): data} of every resource in the PE file."""
    with open(path, 'rb') as f:
        image = f.read()
    if image[:2] != b'MZ':
        raise ValueError('%s: not an MZ file' % path)
    pe = struct.unpack_from('<I', image, 0x3C)[0]
    if image[pe:pe + 4] != b'PE\0\0':
        raise ValueError('%s: no PE signature' % path)
    sections, optional_size = struct.unpack_from('<2xH12xH', image, pe + 4)
    optional = pe + 24
    if struct.unpack_from('<H', image, optional)[0] != 0x10B:
        raise ValueError('%s: not a 32-bit PE image' % path)
    # Data directory 2 (resources) of a PE32 optional header.
    rsrc_rva, rsrc_size = struct.unpack_from('<II', image, optional + 96 + 2 * 8)
    if rsrc_size == 0:
        raise ValueError('%s: no resources' % path)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, rva, raw_size, raw_at = struct.unpack_from('<8xIIII', image, table + 40 * i)
        spans.append((rva, max(vsize, raw_size), raw_at))

    def at(rva):
        for start, size, raw_at in spans:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise ValueError('RVA 0x%X in no section' % rva)

    base = at(rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from('<12xHH', image, base + offset)
        for i in range(named + ids):
            name, target = struct.unpack_from('<II', image, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from('<H', image, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = image[start:start + 2 * length].decode('utf-16-le')
            yield name, target

    out = {}
    for rtype, t in entries(0):
        for rid, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise ValueError('a fourth level under %r/%r' % (rtype, rid))
                data_rva, size = struct.unpack_from('<II', image, base + leaf)
                out[(rtype, rid, lang)] = image[at(data_rva):at(data_rva) + size]
    return out


# ---- the templates ---------------------------------------------------------

class Reader:
    """Little-endian fields and UTF-16 strings from a template, in order."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        values = struct.unpack_from('<' + fmt, self.data, self.pos)
        self.pos += struct.calcsize('<' + fmt)
        return values if len(values) > 1 else values[0]

    def string(self):
        end = self.pos
        while self.data[end:end + 2] != b'\0\0':
            end += 2
        text = self.data[self.pos:end].decode('utf-16-le')
        self.pos = end + 2
        return text

    def string_or_ordinal(self):
        """A number for an ordinal (0xFFFF then the number), else the text;
        a lone 0 word is the empty string."""
        if self.data[self.pos:self.pos + 2] == b'\xff\xff':
            self.pos += 2
            return self.take('H')
        return self.string()

    def align(self, n=4):
        self.pos = (self.pos + n - 1) // n * n


def parse_menu(data):
    """The menu as a nested list: (text, flags, id) for an item, (text,
    flags, [items]) for a pop-up."""
    r = Reader(data)
    version, header = r.take('HH')
    if (version, header) != (0, 0):
        raise ValueError('not a standard menu template: version %d, header %d' % (version, header))
    r.pos += header

    def level():
        items = []
        while True:
            flags = r.take('H')
            if flags & MF_POPUP:
                text = r.string()
                items.append((text, flags, level()))
            else:
                ident = r.take('H')
                items.append((r.string(), flags, ident))
            if flags & MF_END:
                return items

    return level()


def parse_dialog(data):
    r = Reader(data)
    style, exstyle, count, x, y, cx, cy = r.take('IIHhhhh')
    d = {'style': style, 'exstyle': exstyle, 'rect': (x, y, cx, cy),
         'menu': r.string_or_ordinal(), 'class': r.string_or_ordinal(), 'title': r.string()}
    d['font'] = (r.take('H'), r.string()) if style & DS_SETFONT else None
    d['controls'] = []
    for _ in range(count):
        r.align()
        style, exstyle, x, y, cx, cy, ident = r.take('IIhhhhH')
        cls = r.string_or_ordinal()
        text = r.string_or_ordinal()
        extra = r.take('H')
        r.pos += extra
        d['controls'].append({
            'id': ident,
            'class': CLASS_ATOMS.get(cls, cls) if isinstance(cls, int) else cls.lower(),
            'text': text, 'rect': (x, y, cx, cy), 'style': style, 'exstyle': exstyle})
    return d


def parse_version(data):
    """(fixed fields as a dict, {table key: {name: value}}, translations)."""
    def block(pos):
        length, value_length, vtype = struct.unpack_from('<HHH', data, pos)
        r = Reader(data, pos + 6)
        key = r.string()
        r.align()
        value_at = r.pos
        size = value_length * (2 if vtype == 1 else 1)
        r.pos += size
        r.align()
        children, end = [], pos + length
        while r.pos < end:
            child = block(r.pos)
            children.append(child)
            r.pos = child['end']
            r.align()
        return {'key': key, 'type': vtype, 'value': data[value_at:value_at + size],
                'children': children, 'end': pos + length}

    root = block(0)
    if root['key'] != 'VS_VERSION_INFO':
        raise ValueError('version block key %r' % root['key'])
    names = ('signature', 'struc_version', 'file_ms', 'file_ls', 'product_ms', 'product_ls',
             'flags_mask', 'flags', 'os', 'type', 'subtype', 'date_ms', 'date_ls')
    fixed = dict(zip(names, struct.unpack('<13I', root['value'])))
    strings, translations = {}, []
    for child in root['children']:
        if child['key'] == 'StringFileInfo':
            for tbl in child['children']:
                strings[tbl['key']] = {
                    s['key']: s['value'].decode('utf-16-le').rstrip('\0') for s in tbl['children']}
        elif child['key'] == 'VarFileInfo':
            for var in child['children']:
                if var['key'] == 'Translation':
                    v = var['value']
                    translations += [struct.unpack_from('<HH', v, i) for i in range(0, len(v), 4)]
    return fixed, strings, translations


# ---- resource.h ------------------------------------------------------------

# Each group: identifiers that share a number space at run time, and the
# platform's own identifiers that take part (the dialogs' OK and Cancel).
ID_GROUPS = [
    ('menu commands', re.compile(r'^IDM_(?!MAIN$)'), {}),
    ('Timer Setup controls', re.compile(r'^IDC_TIMER_SETUP_'), {'IDOK': 1, 'IDCANCEL': 2}),
    ('About controls', re.compile(r'^IDC_ABOUT_'), {'IDOK': 1}),
]

DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)\s+(\(?\s*(?:0[xX][0-9a-fA-F]+|\d+)\s*\)?)\s*(?:/\*.*)?$')


def numeric_defines(text):
    """[(name, number)] of every #define of a plain number, in file order."""
    out = []
    for line in text.splitlines():
        m = DEFINE.match(line)
        if m:
            out.append((m.group(1), int(m.group(2).strip('() '), 0)))
    return out


def duplicate_ids(text):
    """{group: {number: [names]}} of every number that two names of one group share."""
    defines = numeric_defines(text)
    found = {}
    for group, pattern, fixed in ID_GROUPS:
        by_number = {}
        for name, number in list(fixed.items()) + [(n, v) for n, v in defines if pattern.match(n)]:
            by_number.setdefault(number, []).append(name)
        dups = {n: names for n, names in by_number.items() if len(names) > 1}
        if dups:
            found[group] = dups
    return found


# ---- what the program promises ---------------------------------------------

def maker_texts(path):
    """The maker's particulars, which the shipper chooses: the About dialog
    and the version block must carry what resource.h says, and something."""
    with open(path) as f:
        found = dict(re.findall(r'^#define\s+(WG_\w+)\s+"([^"]*)"', f.read(), re.M))
    names = ('WG_RIGHTS_TEXT', 'WG_MAKER_TEXT', 'WG_COMPANY_NAME', 'WG_STREET_TEXT',
             'WG_CITY_TEXT', 'WG_WEB_TEXT')
    missing = [n for n in names if not found.get(n)]
    if missing:
        raise ValueError('%s: no text for %s' % (path, ', '.join(missing)))
    return found


MAKER = maker_texts(RESOURCE_H)

EXPECTED_KEYS = {(RT_BITMAP, 6000, LANG_EN_US), (RT_MENU, 100, LANG_EN_US),
                 (RT_DIALOG, 401, LANG_EN_US), (RT_DIALOG, 1300, LANG_EN_US),
                 (RT_GROUP_ICON, 5000, LANG_EN_US), (RT_ICON, 1, LANG_EN_US),
                 (RT_VERSION, 1, LANG_EN_US), (RT_MANIFEST, 1, LANG_EN_US)}

EXPECTED_MENU = [
    ('File', MF_POPUP, [
        ('Default Setup', 0, 201),
        ('Save Setup', 0, 202),
        ('', 0, 0),
        ('Exit', MF_END, 203)]),
    ('Timer', MF_POPUP, [
        ('Set Timeout', MF_END, 210)]),
    ('About', MF_POPUP | MF_END, [
        ('About', MF_END, 220)]),
]

DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT
OK_STYLE = CHILD | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON


def control(ident, cls, text, rect, style):
    return {'id': ident, 'class': cls, 'text': text, 'rect': rect, 'style': style, 'exstyle': 0}


EXPECTED_DIALOGS = {
    401: {'style': DIALOG_STYLE, 'exstyle': 0, 'rect': (151, 42, 176, 61), 'menu': '',
          'class': '', 'title': 'Timer Setup', 'font': (8, 'MS Sans Serif'), 'controls': [
              control(402, 'static', 'Glintor period', (26, 7, 73, 12), CHILD | SS_LEFT),
              control(404, 'edit', '', (102, 6, 30, 11),
                      CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL),
              control(403, 'static', 'sec', (137, 7, 19, 8), CHILD | SS_LEFT),
              control(1, 'button', 'OK', (29, 32, 40, 14), OK_STYLE),
              control(2, 'button', 'Cancel', (113, 31, 40, 14),
                      CHILD | WS_TABSTOP | BS_PUSHBUTTON)]},
    1300: {'style': DIALOG_STYLE, 'exstyle': 0, 'rect': (156, 31, 241, 108), 'menu': '',
           'class': '', 'title': 'About TAL Glintor', 'font': (8, 'MS Sans Serif'), 'controls': [
               control(1302, 'static', 'wipeguard V0.97', (41, 9, 160, 9),
                       CHILD | SS_CENTER | WS_GROUP),
               control(1303, 'static', MAKER['WG_RIGHTS_TEXT'], (41, 22, 160, 9),
                       CHILD | SS_CENTER),
               control(1304, 'static', MAKER['WG_MAKER_TEXT'], (41, 35, 160, 9),
                       CHILD | SS_CENTER),
               control(1305, 'static', MAKER['WG_COMPANY_NAME'], (25, 58, 87, 10),
                       CHILD | SS_CENTER),
               control(1306, 'static', MAKER['WG_STREET_TEXT'], (19, 69, 143, 10),
                       CHILD | SS_CENTER),
               control(1307, 'static', MAKER['WG_CITY_TEXT'], (22, 80, 71, 10),
                       CHILD | SS_CENTER),
               control(1308, 'static', MAKER['WG_WEB_TEXT'], (23, 91, 79, 10),
                       CHILD | SS_CENTER),
               control(1, 'button', 'Close', (176, 82, 40, 14), OK_STYLE)]},
}

EXPECTED_BITMAP_HEADER = {
    'biSize': 40, 'biWidth': 1024, 'biHeight': 768, 'biPlanes': 1, 'biBitCount': 24,
    'biCompression': 0, 'biSizeImage': 2359298, 'biXPelsPerMeter': 11811,
    'biYPelsPerMeter': 11811, 'biClrUsed': 0, 'biClrImportant': 0}
BITMAPINFOHEADER = ('biSize', 'biWidth', 'biHeight', 'biPlanes', 'biBitCount', 'biCompression',
                    'biSizeImage', 'biXPelsPerMeter', 'biYPelsPerMeter', 'biClrUsed',
                    'biClrImportant')

EXPECTED_FIXED_VERSION = {
    'signature': 0xFEEF04BD, 'struc_version': 0x00010000,
    'file_ms': 0x00000061, 'file_ls': 0, 'product_ms': 0x00000061, 'product_ls': 0,
    'flags_mask': 0x0B, 'flags': 0, 'os': 4, 'type': 1, 'subtype': 0, 'date_ms': 0, 'date_ls': 0}

EXPECTED_STRINGS = {'04090000': {
    'CompanyName': MAKER['WG_COMPANY_NAME'],
    'FileDescription': 'Program to facilitate cleaning of touch monitors',
    'FileVersion': 'V0.97',
    'InternalName': 'wipeguard',
    'LegalCopyright': MAKER['WG_RIGHTS_TEXT'],
    'OriginalFilename': 'wipeguard.exe',
    'ProductName': 'wipeguard',
    'ProductVersion': 'V0.97'}}


# The application manifest, entry by entry, in the namespaces the loader
# reads them from.
ASM_V1 = 'urn:schemas-microsoft-com:asm.v1'
ASM_V3 = 'urn:schemas-microsoft-com:asm.v3'
COMPATIBILITY = 'urn:schemas-microsoft-com:compatibility.v1'
SETTINGS_2005 = 'http://schemas.microsoft.com/SMI/2005/WindowsSettings'
SETTINGS_2016 = 'http://schemas.microsoft.com/SMI/2016/WindowsSettings'

SUPPORTED_OS = {
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}': 'Windows 7',
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}': 'Windows 8',
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}': 'Windows 8.1',
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}': 'Windows 10 and 11',
}
COMMON_CONTROLS_6 = {'type': 'win32', 'name': 'Microsoft.Windows.Common-Controls',
                     'version': '6.0.0.0', 'processorArchitecture': '*',
                     'publicKeyToken': '6595b64144ccf1df', 'language': '*'}


def q(namespace, tag):
    return '{%s}%s' % (namespace, tag)


def manifest_entries(data):
    """What the manifest declares, as the loader would find it: a dict of
    the identity, the execution level, the supported systems, the two DPI
    settings and the dependencies."""
    root = ET.fromstring(data)
    if root.tag != q(ASM_V1, 'assembly') or root.get('manifestVersion') != '1.0':
        raise ValueError('not an assembly manifest: %s %s' % (root.tag, root.attrib))
    levels = root.findall('./{%s}trustInfo/{%s}security/{%s}requestedPrivileges/'
                          '{%s}requestedExecutionLevel' % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    settings = root.findall('./{%s}application/{%s}windowsSettings' % (ASM_V3, ASM_V3))

    def setting(namespace, tag):
        found = [e.text.strip() for s in settings for e in s.findall(q(namespace, tag))]
        return found[0] if len(found) == 1 else found
    identity = root.find(q(ASM_V1, 'assemblyIdentity'))
    return {
        'identity': dict(identity.attrib) if identity is not None else None,
        'execution levels': [dict(e.attrib) for e in levels],
        'supported OS': sorted(e.get('Id').lower() for e in root.findall(
            './{%s}compatibility/{%s}application/{%s}supportedOS'
            % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))),
        'dpiAware': setting(SETTINGS_2005, 'dpiAware'),
        'dpiAwareness': setting(SETTINGS_2016, 'dpiAwareness'),
        'dependencies': [dict(e.attrib) for e in root.findall(
            './{%s}dependency/{%s}dependentAssembly/{%s}assemblyIdentity'
            % (ASM_V1, ASM_V1, ASM_V1))],
    }


def bitmap_header(data):
    return dict(zip(BITMAPINFOHEADER, struct.unpack_from('<IiiHHIIiiII', data)))


def hexed(d):
    """Numbers that are bit sets, shown in hex so a wrong bit is easy to see."""
    if isinstance(d, dict):
        return {k: ('0x%08X' % v if k in ('style', 'exstyle') else hexed(v)) for k, v in d.items()}
    if isinstance(d, list):
        return [hexed(v) for v in d]
    return d


class Resources(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(wg.WIPEGUARD):
            raise unittest.SkipTest('no %s: build it first' % wg.WIPEGUARD)
        cls.res = read_resources(wg.WIPEGUARD)

    def resource(self, rtype, rid):
        key = (rtype, rid, LANG_EN_US)
        if key not in self.res:
            self.fail('no resource %r; the file has %s' % (key, sorted(self.res, key=str)))
        return self.res[key]

    def test_resource_set(self):
        """Exactly the promised resources, all US English."""
        self.assertEqual(set(self.res), EXPECTED_KEYS)

    def test_splash_bitmap(self):
        data = self.resource(RT_BITMAP, 6000)
        self.assertEqual(len(data), 2359338)
        self.assertEqual(bitmap_header(data), EXPECTED_BITMAP_HEADER)
        self.assertEqual(data[-2:], b'\0\0', 'the two bytes after the pixel rows')

    def test_menu_of_commands(self):
        menu = parse_menu(self.resource(RT_MENU, 100))
        self.assertEqual(menu, EXPECTED_MENU)
        texts = [t for t, _, sub in menu] + [t for _, _, sub in menu for t, _, _ in sub]
        self.assertEqual([t for t in texts if '&' in t], [], 'access-key markers')

    def test_dialogs_field_by_field(self):
        for rid, expected in EXPECTED_DIALOGS.items():
            with self.subTest(dialog=rid):
                actual = parse_dialog(self.resource(RT_DIALOG, rid))
                self.assertEqual(hexed({k: v for k, v in actual.items() if k != 'controls'}),
                                 hexed({k: v for k, v in expected.items() if k != 'controls'}))
                self.assertEqual([c['id'] for c in actual['controls']],
                                 [c['id'] for c in expected['controls']], 'the controls in order')
                for got, want in zip(actual['controls'], expected['controls']):
                    self.assertEqual(hexed(got), hexed(want), 'control %d' % want['id'])

    def test_icon_group_and_its_icon(self):
        group = self.resource(RT_GROUP_ICON, 5000)
        reserved, kind, count = struct.unpack_from('<HHH', group)
        self.assertEqual((reserved, kind, count, len(group)), (0, 1, 1, 6 + 14))
        entry = dict(zip(('width', 'height', 'colours', 'reserved', 'planes', 'bpp', 'bytes', 'id'),
                         struct.unpack_from('<BBBBHHIH', group, 6)))
        self.assertEqual(entry, {'width': 32, 'height': 32, 'colours': 0, 'reserved': 0,
                                 'planes': 1, 'bpp': 32, 'bytes': 4264, 'id': 1})
        icon = self.resource(RT_ICON, 1)
        self.assertEqual(len(icon), 4264, 'the size the group entry gives')
        header = bitmap_header(icon)
        self.assertEqual({k: header[k] for k in ('biSize', 'biWidth', 'biHeight', 'biPlanes',
                                                  'biBitCount', 'biCompression')},
                         {'biSize': 40, 'biWidth': 32, 'biHeight': 64, 'biPlanes': 1,
                          'biBitCount': 32, 'biCompression': 0})
        self.assertEqual(len(icon), 40 + 32 * 32 * 4 + 32 * 4, 'header, pixels, one-bit mask')

    def test_version_block(self):
        fixed, strings, translations = parse_version(self.resource(RT_VERSION, 1))
        self.assertEqual({k: '0x%X' % v for k, v in fixed.items()},
                         {k: '0x%X' % v for k, v in EXPECTED_FIXED_VERSION.items()})
        self.assertEqual(strings, EXPECTED_STRINGS)
        self.assertEqual(translations, [(0x0409, 0x0000)])

    def test_manifest(self):
        """Application manifest entry by entry."""
        data = self.resource(RT_MANIFEST, 1)
        self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="UTF-8"'),
                        'an XML file in UTF-8, no byte-order mark: %r' % data[:60])
        entries = manifest_entries(data)
        identity = entries.pop('identity')
        self.assertEqual({k: identity.get(k) for k in ('type', 'processorArchitecture')},
                         {'type': 'win32', 'processorArchitecture': 'x86'},
                         'a 32-bit program\'s own identity')
        self.assertEqual(entries, {
            # No elevation prompt, no access to other programs' input.
            'execution levels': [{'level': 'asInvoker', 'uiAccess': 'false'}],
            'supported OS': sorted(SUPPORTED_OS),
            # Per-monitor on Windows 8.1 (system-aware before it); from
            # Windows 10 1607 on dpiAwareness decides: V2 where there is one.
            'dpiAware': 'true/pm',
            'dpiAwareness': 'PerMonitorV2, PerMonitor',
            'dependencies': [COMMON_CONTROLS_6],
        })


class ResourceIds(unittest.TestCase):

    def test_unique_ids(self):
        """No group shares a number."""
        with open(RESOURCE_H) as f:
            text = f.read()
        names = dict(numeric_defines(text))
        # The check only means something if it sees the identifiers at all.
        for name in ('IDM_DEFAULT_SETUP', 'IDM_ABOUT', 'IDC_TIMER_SETUP_SECONDS',
                     'IDC_ABOUT_PRODUCT', 'IDC_ABOUT_WEB'):
            self.assertIn(name, names, 'resource.h no longer defines it this way')
        self.assertEqual(duplicate_ids(text), {})

    def test_shared_id_caught(self):
        """A shared number is caught."""
        cases = [
            ('two commands', '#define IDM_SAVE_SETUP 202\n#define IDM_EXIT  202 /* typo */\n',
             {'menu commands': {202: ['IDM_SAVE_SETUP', 'IDM_EXIT']}}),
            ('a control on OK', '#define IDC_ABOUT_WEB 1\n',
             {'About controls': {1: ['IDOK', 'IDC_ABOUT_WEB']}}),
            ('hex and decimal', '#define IDC_TIMER_SETUP_UNIT 0x194\n'
                                '#define IDC_TIMER_SETUP_SECONDS (404)\n',
             {'Timer Setup controls': {404: ['IDC_TIMER_SETUP_UNIT', 'IDC_TIMER_SETUP_SECONDS']}}),
            ('other groups may share', '#define IDM_MAIN 100\n#define IDM_EXIT 203\n'
                                       '#define IDC_ABOUT_WEB 203\n', {}),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(duplicate_ids(text), expected)


if __name__ == '__main__':
    unittest.main()
