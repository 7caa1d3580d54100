"""Marks on readings that are not measurements, without an engine: the
padding of the meta alignment, the masks of small made-up renders, and what
the previews draw for them.

Run with PYTHONPATH holding the python folder, as ctest does; no engine is
started. test_preview checks the same against the engine's demo.
"""

import math
import unittest

from matplotlib.lines import Line2D

from qdp_client import marks, preview
from qdp_client.marks import GREY, HOLLOW, LineMarks, Sources, alignment_padding, render_marks


def flags(text):
    """"xx..x" -> (True, True, False, False, True)"""
    return tuple(c == "x" for c in text)


class AlignmentTest(unittest.TestCase):
    CASES = [
        # (front KCN, OCR list lengths) per experiment -> (front, end) per channel, N, meta KCN
        ("lists of one length",
         [(10, [20, 20]), (5, [12, 12]), (3, [9, 9])],
         [[(0, 0)] * 2, [(5, 3)] * 2, [(7, 4)] * 2], 20, 10),
        ("a channel without OCR gets none; a shorter list of an experiment gets more at the front",
         [(4, [10, 0, 8]), (6, [10, 10, 10])],
         [[(2, 0), (0, 0), (4, 0)], [(0, 2)] * 3], 12, 6),
        ("an experiment without OCR adds nothing, not even to D",
         [(4, [10, 10]), (50, [0, 0])],
         [[(0, 0)] * 2, [(0, 0)] * 2], 10, 4),
    ]

    def test_padding(self):
        for name, experiments, padding, length, kcn in self.CASES:
            with self.subTest(name):
                got = alignment_padding(experiments)
                self.assertEqual([list(e) for e in got.padding], padding)
                self.assertEqual((got.length, got.kcn), (length, kcn))
                # every padded list is N long; an experiment's longest
                # lists have its KCN on the meta KCN
                for (k, lengths), pads in zip(experiments, got.padding):
                    for n, (front, end) in zip(lengths, pads):
                        if n:
                            self.assertEqual(front + n + end, length)
                        if n and n == max(lengths):
                            self.assertEqual(front + k, kcn)


def render(lines, n, times=None):
    """A made-up render: `lines` lines of n points (those listed empty)."""
    return {"channels": [[0.0] * n for _ in range(lines)], "times": times or list(range(n))}


# Two pooled experiments of 8 channels; groups take channels 2 and 3 of both.
META = Sources(groups=[[1, 9], [2, 10]], padding={1: (2, 0), 2: (2, 0), 9: (0, 1), 10: (0, 1)}, length=6,
               filled={1: frozenset({10}), 10: frozenset({0, 15})})
EXPERIMENT = Sources(groups=[[1, 2], [3]], filled={2: frozenset({5}), 3: frozenset({15})})
PSR_TIMES = [-90, -85, -80, -75]  # collection times 0 to 15 with an x shift of -90


class MasksTest(unittest.TestCase):
    # (what, plot id, render, settings, sources, style, {line: marked points})
    CASES = [
        ("meta channels: the padded points of each pooled channel", 20, render(16, 6), {}, META, GREY,
         {1: "xx....", 2: "xx....", 9: ".....x", 10: ".....x"}),
        ("meta channels smoothed over 3: two more points reach the front copies", 22, render(16, 6),
         {"smoothing_amount": "3"}, META, GREY,
         {1: "xxxx..", 2: "xxxx..", 9: ".....x", 10: ".....x"}),
        ("meta average: a point with padding of any channel it averages", 21, render(2, 6), {}, META, GREY,
         {0: "xx...x", 1: "xx...x"}),
        ("meta average: a channel its filtered flags leave out does not count", 23, render(2, 6),
         {"filtered": [[False, True], [True]]}, META, GREY,
         {0: ".....x", 1: "xx...."}),
        ("a render of another length than the pool is not guessed at", 20, render(16, 5), {}, META, None, {}),
        ("meta PSR channels: filled collection times moved by the x shift", 24, render(16, 4, PSR_TIMES),
         {"x_shift": "-90", "smoothing_amount": "2"}, META, HOLLOW,
         {1: "..x.", 10: "x..x"}),
        ("PSR channels smoothed over 2: the next point averages the filled one", 12, render(8, 4, PSR_TIMES),
         {"x_shift": "-90", "smoothing_amount": "2"}, EXPERIMENT, HOLLOW,
         {2: ".xx.", 3: "...x"}),
        ("PSR average, never smoothed", 13, render(2, 4, PSR_TIMES),
         {"x_shift": "-90", "smoothing_amount": "2"}, EXPERIMENT, HOLLOW,
         {0: ".x..", 1: "...x"}),
        ("an experiment's OCR has nothing to mark", 5, render(8, 6), {}, EXPERIMENT, None, {}),
        ("nothing filled: no marks", 11, render(8, 4, PSR_TIMES), {"x_shift": "-90"}, Sources(groups=[[1]]),
         None, {}),
    ]

    def test_masks(self):
        for what, plot_id, r, settings, sources, style, expected in self.CASES:
            with self.subTest(what):
                got = render_marks(plot_id, r, settings, sources)
                if style is None:
                    self.assertIsNone(got)
                    continue
                self.assertEqual(got.style, style)
                self.assertEqual(len(got.masks), len(r["channels"]))
                self.assertEqual({i: m for i, m in enumerate(got.masks) if m is not None},
                                 {i: flags(m) for i, m in expected.items()})

    def test_combined_halves(self):
        settings = {"top": {"x_shift": "-90"}, "bottom": {"smoothing_amount": "1"}}
        got = render_marks(29, {"top": render(2, 4, PSR_TIMES), "bottom": render(2, 6)}, settings, META)
        self.assertEqual((got["top"].style, got["bottom"].style), (HOLLOW, GREY))
        self.assertEqual(got["top"].masks, (flags("..x."), flags("x..x")))
        self.assertEqual(marks.notes(got), [marks.NOTES[(HOLLOW, True)], marks.NOTES[(GREY, True)]])
        # an experiment's combined plot: PSR half marked, OCR half not
        got = render_marks(17, {"top": render(2, 4, PSR_TIMES), "bottom": render(2, 6)}, settings, EXPERIMENT)
        self.assertIsNone(got["bottom"])
        self.assertEqual(got["top"].masks, (flags(".x.."), flags("...x")))


def line_render(values_per_line, errors=None):
    n = len(values_per_line[0])
    return {"channels": values_per_line, "times": list(range(n)), "error_bars": errors or [],
            "colors": ["#1f77b4", "#ff7f0e"], "line_names": ["A", "B"], "line_size": 1.5, "marker_size": 2,
            "legend_show": True, "legend_description": "\nSmoothing: 1", "figure_width": 6, "figure_height": 4,
            "figure_dpi": 50, "x_limits": {}, "y_limits": {}}


class DrawTest(unittest.TestCase):
    """The preview draws marked points apart and says what they are."""

    VALUES = [[1.0, 1.0, 2.0, 3.0, 4.0, 4.0], [5.0, 6.0, 7.0, 8.0, 9.0, 9.5]]

    @staticmethod
    def lines(fig):
        return [l for l in fig.axes[0].get_lines() if len(l.get_xdata())]

    @staticmethod
    def legend_texts(fig):
        return [t.get_text() for t in fig.axes[0].get_legend().get_texts()]

    def test_grey_points_are_apart_from_the_line(self):
        mask = flags("xx...x")
        for errors in (None, [[0.1] * 6, [0.1] * 6]):
            with self.subTest(errors=bool(errors)):
                fig = preview.plot_figure(line_render(self.VALUES, errors),
                                          LineMarks((mask, None), GREY, marks.NOTES[(GREY, True)]))
                lines = self.lines(fig)
                grey = [l for l in lines if l.get_color() == preview.MARK_GREY]
                self.assertEqual(len(grey), 1)
                self.assertEqual(list(grey[0].get_xdata()), [0, 1, 5])
                self.assertEqual(list(grey[0].get_ydata()), [1.0, 1.0, 4.0])
                self.assertEqual(grey[0].get_linestyle(), "None")
                # the line itself is broken where the marks are: no value drawn there
                line = next(l for l in lines if l.get_color() == "#1f77b4")
                self.assertEqual([not math.isnan(v) for v in line.get_ydata()], [not f for f in mask])
                # the other line is drawn whole, the note is in the legend
                other = next(l for l in lines if l.get_color() == "#ff7f0e")
                self.assertEqual(list(other.get_ydata()), self.VALUES[1])
                self.assertIn(marks.LineMarks((), GREY, marks.NOTES[(GREY, True)]).legend_note(),
                              self.legend_texts(fig))

    def test_hollow_points_stay_on_the_line(self):
        fig = preview.plot_figure(line_render(self.VALUES),
                                  LineMarks((None, flags("..x...")), HOLLOW, marks.NOTES[(HOLLOW, False)]))
        lines = self.lines(fig)
        hollow = [l for l in lines if l.get_markerfacecolor() == "white"]
        self.assertEqual(len(hollow), 1)
        self.assertEqual((list(hollow[0].get_xdata()), list(hollow[0].get_ydata())), ([2], [7.0]))
        self.assertEqual(hollow[0].get_markeredgecolor(), "#ff7f0e")
        self.assertGreater(hollow[0].get_markersize(), 2)
        self.assertEqual(list(next(l for l in lines if l.get_color() == "#ff7f0e"
                                   and l is not hollow[0]).get_ydata()), self.VALUES[1])
        self.assertEqual(len(self.legend_texts(fig)), 4)  # A, B, the note, the description

    def test_without_marks_or_on_hidden_lines_nothing_is_set_apart(self):
        hidden = line_render(self.VALUES)
        hidden["visibilities"] = [False, True]
        for r, m in ((line_render(self.VALUES), None), (hidden, LineMarks((flags("xx...."), None), GREY, "n"))):
            fig = preview.plot_figure(r, m)
            self.assertEqual([list(l.get_ydata()) for l in self.lines(fig)], [v for v, shown in zip(
                self.VALUES, r.get("visibilities", [True, True])) if shown])
            self.assertNotIn("n", self.legend_texts(fig))

    def test_the_note_is_told_without_a_legend(self):
        r = line_render(self.VALUES)
        r["legend_show"] = False
        fig = preview.plot_figure(r, LineMarks((None, flags("x.....")), GREY, "grey: padded"))
        self.assertEqual(self.legend_texts(fig), ["grey: padded"])


if __name__ == "__main__":
    unittest.main()
