#!/usr/bin/env python3
"""Sums a build's job durations from ninja's own log, by target and by kind of job.

  scripts/ninja-costs.py build/.ninja_log [--top N] [--by target|dir|kind]

The figures are the jobs' wall times added up: on a machine busy with other work they
stay closer to the CPU time a build needs than the build's own wall time does.
"""
import argparse
import collections
import os
import re
import sys


def jobs(path):
    """The last run of each output: (seconds, output)."""
    last = {}
    seen = set()
    with open(path) as log:
        for line in log:
            if line.startswith('#'):
                # A new header starts a new build in the same folder: older jobs are stale.
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 4:
                continue
            start, end, output = int(parts[0]), int(parts[1]), parts[3]
            # A job with several outputs (moc's timestamp and its source) has one line each.
            job = (start, end, parts[4] if len(parts) > 4 else output)
            if job in seen:
                last.pop(output, None)
                continue
            seen.add(job)
            last[output] = (end - start) / 1000.0
    return [(s, o) for o, s in last.items()]


def target_of(output):
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', output)
    if m:
        return m.group(1)
    base = os.path.basename(output)
    m = re.match(r'lib(.+)\.(a|so)$', base)
    if m:
        return m.group(1)
    return base


def kind_of(output):
    if output.endswith('.o'):
        if '/Unity/' in output:
            return 'compile (batch)'
        if 'mocs_compilation' in output or '/qrc_' in output:
            return 'compile (moc/qrc)'
        if 'cmake_pch' in output:
            return 'compile (pch)'
        return 'compile (single)'
    if output.endswith('.gch') or output.endswith('.pch'):
        return 'compile (pch)'
    if output.endswith('.a'):
        return 'archive'
    if '/bin/' in output or output.startswith('bin/') or output.endswith('.so'):
        return 'link'
    if 'autogen' in output or output.endswith('_timestamp'):
        return 'moc/uic'
    return 'other'


def dir_of(output):
    m = re.match(r'(.*?)/CMakeFiles/', output)
    return m.group(1) if m else os.path.dirname(output) or '.'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('log')
    parser.add_argument('--top', type=int, default=40)
    parser.add_argument('--by', choices=['target', 'dir', 'kind', 'job'], default='target')
    parser.add_argument('--match', help='only outputs matching this regular expression')
    args = parser.parse_args()
    all_jobs = jobs(args.log)
    if args.match:
        all_jobs = [(s, o) for s, o in all_jobs if re.search(args.match, o)]
    key = {'target': target_of, 'dir': dir_of, 'kind': kind_of, 'job': lambda o: o}[args.by]
    sums = collections.defaultdict(float)
    counts = collections.Counter()
    for seconds, output in all_jobs:
        sums[key(output)] += seconds
        counts[key(output)] += 1
    total = sum(sums.values())
    print(f'{total:9.0f} s in {len(all_jobs)} jobs')
    for name, seconds in sorted(sums.items(), key=lambda kv: -kv[1])[:args.top]:
        print(f'{seconds:9.1f} s {100 * seconds / total:5.1f}% {counts[name]:4d}  {name}')


if __name__ == '__main__':
    sys.exit(main())
