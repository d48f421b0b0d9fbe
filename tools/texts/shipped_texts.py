#!/usr/bin/env python3
"""Lists the language texts quoted in Markdown documents (key, section, text) and compares them
with the shipped language file.

    tools/texts/shipped_texts.py [--ini dist/Languages/CHT.ini] [--tsv OUT] DOC.md...

A text is taken from a table row whose header names a key column and a text column, from a
table row or prose where a key of the language file (or a control whose caption is one) is
followed by a quoted text, and from lists such as `A`, `B` (shipped "a", "b"). The section is
the only section of the language file that holds the key, else one named on the same line,
else the one last named before the text, else the one section whose text is this one.
Prints every candidate that differs from the file and those whose section stays open (a
misread line shows there too); --tsv writes the others, one per section and key (the table
tests/ui/shell/logic/shipped_texts.tsv is kept by hand from that output)."""
import argparse
import re


def read_ini(path):
    sections = {}
    current = None
    with open(path, encoding='gbk', newline='') as f:
        for line in f.read().splitlines():
            s = line.strip()
            if s.startswith('[') and s.endswith(']'):
                current = s[1:-1]
                sections.setdefault(current, {})
                continue
            if current is None or '=' not in s:
                continue
            k, v = s.split('=', 1)
            sections[current].setdefault(k.strip(), v.strip())
    return sections


QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
KEY = r'[A-Za-z][A-Za-z0-9_]*(?:\[\d+\])?(?:\.[A-Za-z][A-Za-z0-9_]*(?:\[\d+\])?)*'
SECTION_REF = re.compile(r'(?:section[s]? (?:named )?[`"]?\[?(' + KEY + r')\]?[`"]?)|\[(T?[A-Z][A-Za-z0-9_]+)\]')
INLINE = re.compile(r'`?(' + KEY + r')`?\s*(?:text )?(?:\((?:shipped |text |the shipped )?|: |= |, shipped |shipped )?"((?:[^"\\]|\\.)*)"')
# `A`, `B` and `C` (shipped "a", "b", "c")
LIST = re.compile(r'((?:`' + KEY + r'`(?:,\s*|\s+and\s+|,\s+and\s+))+`' + KEY + r'`)[^"`]{0,40}?\((?:shipped )?((?:"[^"]*"(?:,\s*|\s+and\s+)?)+)\)')


# Words of prose that are also keys of some window.
GENERIC = {'Caption', 'Name', 'Size', 'Charset', 'Label1', 'Label2', 'Label3', 'Label4', 'branch'}


def low_header(line):
    return line.lower()


def split_row(line):
    cells = line.strip().strip('|').split('|')
    return [c.strip() for c in cells]


def keys_in(cell):
    ks = re.findall(r'`(' + KEY + r')`', cell)
    if not ks:
        ks = [k.strip() for k in cell.split(',') if re.fullmatch(KEY, k.strip())]
    return ks


def texts_in(cell):
    m = re.fullmatch(r'a blank \+ "(.*)"', cell)
    if m:
        return ['\\s' + m.group(1)]
    qs = QUOTED.findall(cell)
    if qs:
        return qs
    return [cell] if cell else []


def extract(path, ini):
    all_keys = {}
    for sec, entries in ini.items():
        for k in entries:
            all_keys.setdefault(k.lower(), []).append(sec)
    sections_lc = {s.lower(): s for s in ini}
    exact = {kk for sec in ini.values() for kk in sec}

    def known(k):
        # An action or control named alone stands for its caption.
        if k in GENERIC:
            return None
        return k if k in exact else k + '.Caption' if k + '.Caption' in exact else None
    out = []
    context = None
    header = None
    lines = open(path, encoding='utf-8').read().split('\n')
    for no, line in enumerate(lines, 1):
        if line.startswith('#'):
            context = None
        if line.startswith('|'):
            cells = split_row(line)
            if all(re.fullmatch(r':?-+:?', c) for c in cells if c):
                continue
            low = [c.lower() for c in cells]
            if header is None:
                header_line = line
                kc = next((i for i, c in enumerate(low) if 'key' in c), None)
                tc = next((i for i, c in enumerate(low) if 'shipped' in c), None)
                if tc is None:
                    tc = next((i for i, c in enumerate(low) if c == 'text' or c.startswith('caption')), None)
                sc = next((i for i, c in enumerate(low) if c == 'section'), None)
                if kc is None and tc is not None and re.search(r'control|action', low[0]):
                    kc = 0   # | control | caption ... |: the control's caption
                header = (kc, tc, sc) if kc is not None and tc is not None else (None, None, None)
                if header[0] is None:
                    for m in INLINE.finditer(line):
                        k = m.group(1)
                        k = known(k)
                        if k:
                            out.append((k, m.group(2), context, no, '', []))
                continue
            kc, tc, sc = header
            if kc is None or len(cells) <= max(kc, tc):
                # A table without a key column: rows such as `actSendFile` "text" | use.
                for m in INLINE.finditer(line):
                    k = m.group(1)
                    k = known(k)
                    if k:
                        out.append((k, m.group(2), context, no, '', []))
                continue
            m = re.match(r'`\[(' + KEY + r')\]`', cells[kc])
            if m and m.group(1).lower() in sections_lc:
                context = sections_lc[m.group(1).lower()]
                cells[kc] = cells[kc][m.end():]
            if sc is not None and cells[sc]:
                m = re.search(r'\[?(' + KEY + r')\]?', cells[sc].strip('`'))
                if m and m.group(1).lower() in sections_lc:
                    context = sections_lc[m.group(1).lower()]
            ks, ts = keys_in(cells[kc]), [t.strip(' ') for t in texts_in(cells[tc])]
            if 'key' not in low_header(header_line):
                # A control's caption: one control, its first quoted text.
                ks = [known(k) for k in ks]
                if len(ks) != 1 or not ks[0] or not QUOTED.match(cells[tc]):
                    continue
                ts = ts[:1]
            if len(ks) == len(ts):
                for k, t in zip(ks, ts):
                    out.append((k, t, context, no, '', []))
            elif ks:
                out.append((ks[0], ' || '.join(ts), context, no, 'UNPAIRED', []))
            continue
        header = None
        for m in SECTION_REF.finditer(line):
            name = m.group(1) or m.group(2)
            if name and name.lower() in sections_lc:
                context = sections_lc[name.lower()]
        line_secs = [sections_lc[(m.group(1) or m.group(2)).lower()] for m in SECTION_REF.finditer(line)
                     if (m.group(1) or m.group(2)) and (m.group(1) or m.group(2)).lower() in sections_lc]
        taken = set()
        for m in LIST.finditer(line):
            ks = re.findall(r'`(' + KEY + r')`', m.group(1))
            ts = QUOTED.findall(m.group(2))
            if len(ks) == len(ts):
                for k, t in zip(ks, ts):
                    out.append((k, t, context, no, '', line_secs))
                    taken.add(k)
        for m in INLINE.finditer(line):
            k = m.group(1)
            if k in taken:
                continue
            k = known(k)
            if k:
                out.append((k, m.group(2), context, no, '', line_secs))
    res = []
    for item in out:
        k, t, ctx, no, flag, line_secs = item
        secs = all_keys.get(k.lower(), [])
        near = [x for x in line_secs if x in secs]
        if len(secs) == 1:
            sec = secs[0]
        elif near:
            sec = near[0]
        elif ctx in secs:
            sec = ctx
        else:
            # Left to the file: the one section whose text is this one.
            same = [x for x in secs if next((v for kk, v in ini[x].items() if kk.lower() == k.lower()), None) == t]
            sec = same[0] if len(same) == 1 else None
            if not same:
                flag = flag or 'NO SECTION HAS THIS TEXT'
        res.append((k, sec, t, no, secs, flag))
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ini', default='dist/Languages/CHT.ini')
    ap.add_argument('--tsv')
    ap.add_argument('docs', nargs='+')
    a = ap.parse_args()
    ini = read_ini(a.ini)
    rows = []
    for d in a.docs:
        for k, sec, t, no, secs, flag in extract(d, ini):
            rows.append((d, no, k, sec, t, secs, flag))
    for d, no, k, sec, t, secs, flag in rows:
        have = None
        if sec is not None:
            have = next((v for kk, v in ini[sec].items() if kk.lower() == k.lower()), None)
        if flag or sec is None or have != t:
            print(f'{d}:{no}\t{k}\t{sec or "?" + ",".join(secs)}\t{t}\t<file>\t{have}\t{flag}')
    if a.tsv:
        seen = {}
        for d, no, k, sec, t, secs, flag in rows:
            if sec is None or flag:
                continue
            seen.setdefault((sec, k), []).append(t)
        with open(a.tsv, 'w', encoding='utf-8') as f:
            f.write('# section\tkey\ttext\n')
            for (sec, k), ts in seen.items():
                for t in dict.fromkeys(ts):
                    f.write(f'{sec}\t{k}\t{t}\n')


if __name__ == '__main__':
    main()
