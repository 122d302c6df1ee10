#!/usr/bin/env python3
"""The Group Policy templates as the Group Policy editor reads them: both
files well-formed XML in the policy definitions' namespace, every string and
presentation that the ADMX names present in the ADML, every box of a
presentation tied to an element of its policy, and the one policy the
program reads: "Cleaning period (seconds)", a decimal (a REG_DWORD) named
Timeout under the policy key. That its key, value name and range are the
program's own is checked by the unit test policy_template_test, which reads
them from the program's code; here, what the editor needs. Each check is
also shown to fail on a copy broken on purpose."""

import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ADMX = os.path.join(REPO, 'package', 'wipeguard.admx')
ADML = os.path.join(REPO, 'package', 'en-US', 'wipeguard.adml')
NS = 'http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions'
Q = '{%s}' % NS
POLICY_NAME = 'Cleaning period (seconds)'
POLICY_KEY = r'Software\Policies\Talvero, Inc.\Glintor Utility'
REFERENCE = re.compile(r'^\$\((string|presentation)\.([A-Za-z0-9_.]+)\)$')
# The kinds of element and the box of a presentation that shows each.
BOXES = {'decimal': 'decimalTextBox', 'text': 'textBox', 'boolean': 'checkBox',
         'enum': 'dropdownList', 'list': 'listBox', 'multiText': 'multiTextBox'}


def findings(admx_text, adml_text):
    """What is wrong with the pair, one finding a line; [] for none."""
    try:
        admx = ET.fromstring(admx_text)
        adml = ET.fromstring(adml_text)
    except ET.ParseError as e:
        return ['not well-formed XML: %s' % e]
    found = []
    for root, tag in ((admx, 'policyDefinitions'), (adml, 'policyDefinitionResources')):
        if root.tag != Q + tag:
            found.append('root %s, not %s in the policy definitions namespace' % (root.tag, tag))
    strings = {s.get('id'): (s.text or '') for s in adml.iter(Q + 'string')}
    presentations = {p.get('id'): p for p in adml.iter(Q + 'presentation')}
    for element in admx.iter():
        for attribute, value in element.attrib.items():
            m = REFERENCE.match(value)
            if not m:
                continue
            table = strings if m.group(1) == 'string' else presentations
            if m.group(2) not in table:
                found.append('%s %s="%s": no %s %r in the ADML'
                             % (element.tag.replace(Q, ''), attribute, value, m.group(1),
                                m.group(2)))
    policies = list(admx.iter(Q + 'policy'))
    for policy in policies:
        elements = {e.get('id'): e.tag.replace(Q, '') for e in policy.iter()
                    if e.get('id') and e.tag != Q + 'policy'}
        m = REFERENCE.match(policy.get('presentation', ''))
        boxes = list(presentations.get(m.group(2)) if m and m.group(2) in presentations else [])
        tied = {b.get('refId') for b in boxes}
        for box in boxes:
            kind = elements.get(box.get('refId'))
            if kind is None or BOXES.get(kind) != box.tag.replace(Q, ''):
                found.append('policy %s: box %s refId=%r shows no %s element of it'
                             % (policy.get('name'), box.tag.replace(Q, ''), box.get('refId'),
                                kind or 'such'))
        for ident in sorted(set(elements) - tied):
            found.append('policy %s: element %s is in no box of its presentation'
                         % (policy.get('name'), ident))
    # The one policy of ours.
    if len(policies) != 1:
        return found + ['%d policies, not the one' % len(policies)]
    policy = policies[0]
    m = REFERENCE.match(policy.get('displayName', ''))
    if not m or strings.get(m.group(2)) != POLICY_NAME:
        found.append('the policy is not named %r' % POLICY_NAME)
    if policy.get('key') != POLICY_KEY or policy.get('class') != 'Both':
        found.append('the policy is key=%r class=%r, not %r for both machine and user'
                     % (policy.get('key'), policy.get('class'), POLICY_KEY))
    decimals = list(policy.iter(Q + 'decimal'))
    if len(decimals) != 1 or decimals[0].get('valueName') != 'Timeout' \
            or decimals[0].get('storeAsText', 'false') != 'false' or policy.get('valueName'):
        found.append('the policy does not write one REG_DWORD Timeout (a decimal element)')
    else:
        low, high = decimals[0].get('minValue', ''), decimals[0].get('maxValue', '')
        if not (low.isdigit() and high.isdigit() and 0 < int(low) <= int(high)):
            found.append('the range %r to %r is no range of seconds' % (low, high))
    return found


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


class Templates(unittest.TestCase):
    def test_templates(self):
        """The templates as shipped have nothing wrong."""
        self.assertEqual([], findings(read(ADMX), read(ADML)))

    def test_broken_copies(self):
        """Each kind of fault is found."""
        admx, adml = read(ADMX), read(ADML)
        # (what is broken, the broken ADMX, the broken ADML, what the finding says)
        cases = [
            ('an unclosed element', admx.replace('</policies>', ''), adml, 'well-formed'),
            ('a string missing', admx, re.sub(r'<string id="CleaningPeriod_Help">.*?</string>',
                                              '', adml, flags=re.S), "'CleaningPeriod_Help'"),
            ('the presentation missing', admx,
             re.sub(r'<presentation id="CleaningPeriod">.*?</presentation>', '', adml,
                    flags=re.S), "presentation 'CleaningPeriod'"),
            ('a box for no element', admx, adml.replace('refId="Timeout"', 'refId="Seconds"'),
             "refId='Seconds'"),
            ('the name changed', admx,
             adml.replace('>Cleaning period (seconds)<', '>Cleaning time<'), 'not named'),
            ('stored as text', admx.replace('<decimal ', '<decimal storeAsText="true" '), adml,
             'REG_DWORD'),
            ('another key', admx.replace('Glintor Utility"', 'Glintor"'), adml, 'key='),
            ('no range', admx.replace('minValue="1"', 'minValue="0"'), adml, 'no range'),
        ]
        for what, broken_admx, broken_adml, says in cases:
            with self.subTest(what=what):
                self.assertNotEqual((admx, adml), (broken_admx, broken_adml), 'nothing broken')
                found = findings(broken_admx, broken_adml)
                self.assertTrue(any(says in f for f in found), found)


if __name__ == '__main__':
    sys.exit(unittest.main())
