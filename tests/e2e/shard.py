"""Runs a share of a suite's cases, so that a long suite can run as a few
tests side by side: python shard.py K N MODULE runs the K-th of every N
cases (K from 1), in the order the suite lists them, each case of the
suite in exactly one of the N shares."""

import sys
import unittest


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test


def main():
    share, shares = int(sys.argv[1]), int(sys.argv[2])
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[3:])
    chosen = [test for k, test in enumerate(cases(suite)) if k % shares == share - 1]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
