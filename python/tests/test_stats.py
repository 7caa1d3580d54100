"""The statistics of the client's tables against scipy.stats, and the
engine's rules they follow (rounding noise, when a test has no result, how
a number is shown), with no engine.

Run with PYTHONPATH holding the python folder, as ctest does.
"""

import math
import subprocess
import sys
import unittest

from scipy import stats as sp

from qdp_client import stats as S
from qdp_client import tables as T

A = [0.241054, 0.216138, 0.236247]
B = [0.190616, 0.224919, 0.180257]
C = [0.450132, 0.417464, 0.467465]
WIDE = [1.5, 2.25, 0.75, 3.0, 2.0]
NARROW = [1.9, 2.1, 2.0, 2.05]


class TestsAgainstScipyTest(unittest.TestCase):
    def test_p_values(self):
        cases = [  # ours, scipy's, samples
            (S.paired_p, lambda a, b: sp.ttest_rel(a, b).pvalue, C, A),
            (S.paired_p, lambda a, b: sp.ttest_rel(a, b).pvalue, [5.0, 1.0, 4.0, 9.5], [4.0, 2.5, 3.0, 1.0]),
            (S.pooled_p, lambda a, b: sp.ttest_ind(a, b).pvalue, A, B),
            (S.pooled_p, lambda a, b: sp.ttest_ind(a, b).pvalue, WIDE, NARROW),
            (S.welch_p, lambda a, b: sp.ttest_ind(a, b, equal_var=False).pvalue, A, B),
            (S.welch_p, lambda a, b: sp.ttest_ind(a, b, equal_var=False).pvalue, WIDE, NARROW),
            (S.welch_p, lambda a, b: sp.ttest_ind(a, b, equal_var=False).pvalue, [1e-12, 3e-12, 2e-12], [5e-12, 4e-12]),
        ]
        for ours, theirs, a, b in cases:
            with self.subTest(test=ours.__name__, a=a, b=b):
                self.assertAlmostEqual(ours(a, b) / theirs(a, b), 1.0, places=9)
        # The engine's worked example: the paired test of G20 against G3, and the groups at G3.
        self.assertEqual("%.3g" % S.paired_p(C, A), "0.00175")
        self.assertEqual("%.3g" % S.pooled_p(A, B), "0.104")

    def test_no_result(self):
        noise = [1e-17, -2e-17, 3e-17]
        cases = [
            ("one pair", S.paired_p([1.0], [0.5], 0.0)),
            ("pairs of unequal lengths", S.paired_p([1.0, 2.0], [1.0], 0.0)),
            ("differences without spread", S.paired_p([2.0, 3.0], [1.0, 2.0], 0.0)),
            ("differences of rounding noise", S.paired_p(noise, [0.0, 0.0, 0.0], 1e-10)),
            ("one value in a group", S.pooled_p([1.0], [1.0, 2.0], 0.0)),
            ("both groups of rounding noise", S.pooled_p(noise, [-x for x in noise], 1e-10)),
            ("Welch: both without spread", S.welch_p([1.0, 1.0], [2.0, 2.0], 0.0)),
        ]
        for name, p in cases:
            with self.subTest(name):
                self.assertIsNone(p)
        # A real difference next to a group of noise keeps its test.
        self.assertIsNotNone(S.pooled_p(noise, [0.1, 0.3, 0.2], 1e-10))

    def test_means_steady_states_and_windows(self):
        s = S.mean_se(A)
        self.assertAlmostEqual(s.mean, 0.231146333, places=8)
        self.assertAlmostEqual(s.se, sp.sem(A), places=15)
        self.assertEqual(S.mean_se([0.4]), S.Summary(0.4, None, 1))
        self.assertEqual(S.mean_se([]), S.Summary(None, None, 0))
        self.assertEqual(S.mean_se([1e-17, -1e-17], 1e-10), S.Summary(0.0, 0.0, 2))
        curve = [float(i) for i in range(10)]
        self.assertEqual(S.steady_state(curve, 6), 3.0)   # readings 0 to 6
        self.assertEqual(S.steady_state(curve, 9), 6.0)
        self.assertIsNone(S.steady_state(curve, 5))        # fewer than 7 readings
        self.assertIsNone(S.steady_state(curve, 10))
        times = [t - 3 for t in range(10)]
        self.assertEqual(S.window_mean(curve, times, -1, 1), 3.0)   # both ends included
        self.assertIsNone(S.window_mean(curve, times, 20, 30))


class CoreWithoutScipyTest(unittest.TestCase):
    def test_the_client_loads_no_statistics(self):
        code = ("import sys, qdp_client, qdp_client.analyse, qdp_client.report, qdp_client.description; "
                "print(sorted({m.split('.')[0] for m in sys.modules} & {'scipy', 'numpy', 'matplotlib'}))")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "[]"), done.stderr)


class ShownAsTheEngineShowsTest(unittest.TestCase):
    def test_three_figures(self):
        cases = [(0.231146, "0.231"), (-0.000409, "-0.000409"), (8.66e-05, "8.66e-05"), (0.0001, "0.0001"),
                 (217.0, "217"), (1234.5, "1230"), (12345.0, "1.23e+04"), (1.0, "1"), (0.0, "0"),
                 (None, "NA"), (math.nan, "NA"), (3.0899999999999997e-31, "3.09e-31")]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(T.figures(value), text)


def channel_table(rows):
    """A table over channels from {row label: (Donor A values, Donor B
    values)}, channels named "Day k Ch n"."""
    out = []
    for label, (a, b) in rows.items():
        groups = []
        for name, values, first in (("A", a, 2), ("B", b, 6)):
            of = ["Day %d Ch %d" % (k // 2 + 1, first + k % 2) for k in range(len(values))]
            s = S.mean_se([v for v in values if v is not None])
            groups.append(T.Group(name + " (...)", s.mean, s.se, s.n, None, list(values), of))
        out.append(T.Row(label, groups, None))
    return T.Table(21, "meta_ocr_ave", "steady_state", "channel", "", "", out)


class ExperimentLevelTest(unittest.TestCase):
    def test_each_experiment_counts_once(self):
        # Two channels per day and group: days 1, 2, 3.
        table = channel_table({"G3": ([1.0, 1.2, 2.0, 2.2, 3.0, 3.4], [0.5, 0.7, 1.1, 1.3, 1.0, 1.4]),
                               "G20": ([2.0, 2.4, 3.5, 3.3, 4.0, 4.6], [1.0, 1.0, 1.5, 1.9, 2.2, 2.0])})
        x = T.experiment_table(table, ["Day 1", "Day 2", "Day 3"])
        g3, g20 = x.rows
        a, b = [1.1, 2.1, 3.2], [0.6, 1.2, 1.2]
        self.assertEqual([round(v, 12) for v in g3.groups[0].values], a)
        self.assertEqual(g3.groups[0].of, ["Day 1", "Day 2", "Day 3"])
        self.assertEqual((g3.groups[0].n, g3.groups[0].name), (3, "A (Day 1, Day 2, Day 3)"))
        self.assertAlmostEqual(g3.groups[0].se, sp.sem(a), places=12)
        self.assertAlmostEqual(g3.p_two_groups, sp.ttest_rel(a, b).pvalue, places=12)
        self.assertIn("paired by experiment", x.test_two_groups)
        self.assertAlmostEqual(g20.groups[0].p_paired, sp.ttest_rel([2.2, 3.4, 4.3], a).pvalue, places=12)
        self.assertIsNone(g3.groups[0].p_paired)

    def test_groups_of_other_experiments_are_compared_unpaired(self):
        # Donor B has no data on day 3: Welch's test over the experiments each group has.
        table = channel_table({"G3": ([1.0, 1.2, 2.0, 2.2, 3.0, 3.4], [0.5, 0.7, 1.1, 1.3, None, None])})
        x = T.experiment_table(table, ["Day 1", "Day 2", "Day 3"])
        row = x.rows[0]
        self.assertEqual(row.groups[1].n, 2)
        self.assertIn("Welch", x.test_two_groups)
        self.assertAlmostEqual(row.p_two_groups, sp.ttest_ind([1.1, 2.1, 3.2], [0.6, 1.2], equal_var=False).pvalue,
                               places=12)

    def test_a_channel_of_no_experiment(self):
        table = channel_table({"G3": ([1.0, 1.2], [0.5, 0.7])})
        self.assertIsNone(T.experiment_table(table, ["Day 7"]))


if __name__ == "__main__":
    unittest.main()
