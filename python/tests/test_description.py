"""The client without an engine: the key locator of TOML files, the checks
of a description (bad files and their exact messages), and how the
description's values flow into what is sent to the engine (clocks, lags,
windows, numbers) and into the commands' folders and progress line.

Run with PYTHONPATH holding the python folder, as ctest does; no engine is
started.
"""

import io
import os
import shutil
import tempfile
import textwrap
import tomllib
import unittest

from qdp_client import FAMILIES, PlotID
from qdp_client import analyse
from qdp_client import description as D
from qdp_client.toml_locate import locate

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")

WORK = None


def setUpModule():
    global WORK
    WORK = tempfile.mkdtemp(prefix="qdp-description-test-")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def scratch():
    return tempfile.mkdtemp(dir=WORK)


# ----------------------------------------------------------------------------
# Line numbers of keys

def key_paths(value, path=()):
    """Every key path and list position of a parsed TOML document."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield path + (k,)
            yield from key_paths(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield path + (i,)
            yield from key_paths(v, path + (i,))


LOCATE_TEXT = '''\
title = "a [table] # not a comment"   # a comment = [x]
"quoted key" = 'it"s'
multi = """
[not.a.table]
key = 1"""
dotted.key.here = 2

[protocols.front]
baseline = { name = "G3", duration = 90 }
tests = [
  { name = "G20", duration = 90 },  # first test
  # a comment line inside the array
  { name = "Oligo", duration = 40 },
]

[[groups]]
name = "A"
[[groups.windows]]
start = 1
[[groups.windows]]
start = 2
[groups.extra]
x = 3

[[groups]]
name = "B"
channels = [[1, 2],
            [3]]

[plots.ocr]
axis.x_limits = { bottom = -30, top = 150 }
'''


class LocateTest(unittest.TestCase):
    def test_every_key_has_its_line(self):
        lines = locate(LOCATE_TEXT)
        for path in key_paths(tomllib.loads(LOCATE_TEXT)):
            self.assertIn(path, lines, path)
        expected = {
            ("title",): 1, ("quoted key",): 2, ("multi",): 3, ("dotted",): 6, ("dotted", "key", "here"): 6,
            ("protocols", "front"): 8, ("protocols", "front", "baseline", "duration"): 9,
            ("protocols", "front", "tests"): 10, ("protocols", "front", "tests", 0): 11,
            ("protocols", "front", "tests", 0, "duration"): 11, ("protocols", "front", "tests", 1): 13,
            ("protocols", "front", "tests", 1, "name"): 13,
            ("groups",): 16, ("groups", 0): 16, ("groups", 0, "name"): 17,
            ("groups", 0, "windows", 0, "start"): 19, ("groups", 0, "windows", 1): 20,
            ("groups", 0, "windows", 1, "start"): 21, ("groups", 0, "extra", "x"): 23,
            ("groups", 1): 25, ("groups", 1, "name"): 26, ("groups", 1, "channels", 0, 1): 27,
            ("groups", 1, "channels", 1, 0): 28, ("plots", "ocr", "axis", "x_limits", "top"): 31,
        }
        for path, line in expected.items():
            self.assertEqual(lines.get(path), line, path)
        # Nothing that only looks like a key inside a string or a comment.
        self.assertNotIn(("not", "a", "table"), lines)
        self.assertNotIn(("x",), lines)

    def test_sample_descriptions(self):
        for name in ("experiment.toml", "day2.toml", "day3.toml", "meta.toml"):
            with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
                text = f.read()
            lines = locate(text)
            for path in key_paths(tomllib.loads(text)):
                self.assertIn(path, lines, (name, path))


# ----------------------------------------------------------------------------
# Checks of a description

BASE = '''\
title = "Test"
[recordings]
lifetime = "LIFETIME"
[protocol]
baseline = { name = "G3", label = "G3", duration = 90 }
tests = [{ name = "G20", label = "G20", duration = 90 }, { name = "Oligo", duration = 40 }]
final = { name = "KCN", duration = 30 }
o2_inflow = 21
[groups]
no_tissue = [1, 5]
replicates = [{ name = "A", channels = [2, 3, 4] }, { name = "B", channels = [6, 7, 8] }]
[[channels]]
flow = 30
tissue = "100_islets"
amount = 1
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[[channels]]
flow = 30
tissue = "100_islets"
amount = 1
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[[channels]]
flow = 30
tissue = "100_islets"
amount = 200
[lifetime]
kcn = 220
'''


def write_description(folder, text, name="e.toml"):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("LIFETIME", os.path.join(EXAMPLES, "lifetime_export_sample.csv").replace("\\", "/")))
    return path


def problems(text, **kw):
    folder = scratch()
    try:
        D.read_experiment(write_description(folder, text), **kw)
    except D.DescriptionError as e:
        return ["%s: %s" % p for p in e.problems]
    return []


def edit(old, new, count=1):
    assert BASE.count(old) >= count, old
    return BASE.replace(old, new, count)


class DescriptionErrorsTest(unittest.TestCase):
    def test_base_is_valid(self):
        folder = scratch()
        desc = D.read_experiment(write_description(folder, BASE))
        self.assertEqual(desc.info["groups"]["notissue"]["channels"], [0, 4])  # channel numbers -> positions
        self.assertEqual(desc.info["groups"]["replicates"][1]["channels"], [5, 6, 7])
        self.assertEqual(desc.info["channels"][1], {"flow": "30", "tissue": "100_islets", "amount": "200"})
        self.assertEqual(desc.info["protocols"]["back"]["tests"][1],
                         {"name": "Oligo", "label": "Oligo", "duration": "40"})
        self.assertEqual(desc.lifetime_info["kcn"], [220, 220])
        self.assertEqual(desc.lifetime_info["inflow_windows"][7], {"label": "Ch 8", "start": "", "end": ""})

    def test_bad_files(self):
        cases = [
            ("a misspelt key",
             edit('baseline = { name = "G3", label = "G3", duration = 90 }', 'baseline = { name = "G3", durtion = 90 }'),
             ['protocol.baseline.durtion (line 5): unknown key; did you mean "duration"?']),
            ("a required key left out", edit('baseline = { name = "G3", label = "G3", duration = 90 }',
                                             'baseline = { name = "G3" }'),
             ["protocol.baseline.duration (not in the file; protocol.baseline is at line 5): missing (whole minutes)"]),
            ("an unknown key far from any",
             edit("[lifetime]\n", "[lifetime]\ncolour = 1\n"),
             ["lifetime.colour (line 45): unknown key (known here: kcn, inflow_windows, assume_constant_inflow, "
              "o2_computation_method, stern_vollmer_parameters)"]),
            ("an amount of 0", edit("amount = 200", "amount = 0", 2).replace("amount = 0", "amount = 200", 1),
             ['channels[3].amount (line 23): "0" must be above 0']),
            ("a negative flow and an unknown tissue",
             edit("flow = 30\ntissue = \"100_islets\"\namount = 1", "flow = -1\ntissue = \"islets\"\namount = 1"),
             ['channels[1].flow (line 13): "-1" must be at least 0',
              'channels[1].tissue (line 14): "islets" is not one of "tissue", "retina", "eyecup", "100_islets", '
              '"100000_cells", "1000000_cells"; did you mean "100_islets"?']),
            ("seven channels", BASE.replace('[[channels]]\nflow = 30\ntissue = "100_islets"\namount = 1\n', "", 1),
             ["channels (line 12): takes 8 values, one per channel; 7 given"]),
            ("compact channels, one amount short",
             BASE[:BASE.index("[[channels]]")] + '[channels]\nflow = 30\ntissue = "100_islets"\n'
             'amount = [1, 200, 200, 200, 1, 200, 200]\n[lifetime]\nkcn = 220\n',
             ["channels.amount (line 15): takes 8 values, one per channel; 7 given"]),
            ("a duration with a fraction", edit("duration = 40", "duration = 40.5"),
             ['protocol.tests[2].duration (line 6): "40.5" is not a whole number; it takes whole minutes']),
            ("an unknown inflow", edit("o2_inflow = 21", "o2_inflow = 20"),
             ['protocol.o2_inflow (line 8): "20" is not one of 3, 5, 15, 21']),
            ("a basis index past the tests", edit("o2_inflow = 21", "o2_inflow = 21\nsteady_state_basis_index = 3"),
             ["protocol.steady_state_basis_index (line 9): 3 names no period: 0 is the baseline, 1 to 2 the tests"]),
            ("channel 9", edit("channels = [2, 3, 4]", "channels = [2, 9, 4]"),
             ['groups.replicates[1].channels[2] (line 11): "9" must be at most 8']),
            ("a channel twice", edit("channels = [2, 3, 4]", "channels = [2, 3, 2]"),
             ["groups.replicates[1].channels[3] (line 11): channel 2 is listed twice"]),
            ("a blank in a replicate group", edit("channels = [6, 7, 8]", "channels = [5, 6, 7]"),
             ["groups.replicates[2].channels[1] (line 11): channel 5 is in groups.no_tissue too: a channel holds "
              "tissue or not"]),
            ("KCN as text", edit("kcn = 220", 'kcn = "220"'),
             ["lifetime.kcn (line 45): takes a point of the recording (a whole number) or two, [front, back], "
              "not text"]),
            ("KCN before the tests end", edit("kcn = 220", "kcn = [220, 100]"),
             ["lifetime.kcn[2] (line 45): KCN at point 100 of the recording comes before the back tests end: they "
              "last 130 minutes after the first test starts, and KCN is the point of the recording at which KCN "
              "reaches the tissue"]),
            ("Stern-Vollmer without parameters", edit("kcn = 220", 'kcn = 220\no2_computation_method = "stern"'),
             ['lifetime.o2_computation_method (line 46): "stern" is not one of "linear_relation", "stern_vollmer", '
              '"piece_wise_linearization"; did you mean "stern_vollmer"?']),
            ("the method without its parameters", edit("kcn = 220", 'kcn = 220\no2_computation_method = "stern_vollmer"'),
             ['lifetime.stern_vollmer_parameters (not in the file; lifetime is at line 44): missing: the '
              '"stern_vollmer" method needs k1 and kq of each side ({ front = { k1 = ..., kq = ... }, back = { ... } })']),
            ("an inflow window that ends before it starts", edit("kcn = 220", "kcn = 220\ninflow_windows = { start = 240, end = 230 }"),
             ['lifetime.inflow_windows.start (line 46): "240" must be before the end (230): the window holds the '
              'points from start up to, not including, end']),
            ("a title that is not text", edit('title = "Test"', "title = 5"),
             ["title (line 1): takes text in quotes, not a whole number"]),
            ("no lifetime export", edit('lifetime = "LIFETIME"', 'concentration = "c.csv"'),
             ["recordings.lifetime (not in the file; recordings is at line 2): missing: name the lifetime export here "
              "(a path relative to this file) or give it on the command line",
              "concentration (not in the file): missing: with a concentration file (c.csv), " + D.CLOCK_HELP +
              "; and give steady_state_windows"]),
            ("a concentration file without its clock",
             edit('lifetime = "LIFETIME"', 'lifetime = "LIFETIME"\nconcentration = "c.csv"') +
             '[concentration]\nsteady_state_windows = { start = 60, end = 85 }\n',
             ["concentration.times (not in the file; concentration is at line 47): missing, as a concentration file "
              "is given: " + D.CLOCK_HELP]),
            ("a clock that is neither", BASE + '[concentration]\ntimes = "collection"\n',
             ['concentration.times (line 47): "collection" is not one of "recording", "protocol"']),
            ("both protocol forms", BASE + "[protocols.front]\n",
             ["protocols (line 46): give either [protocol] (both sides) or [protocols.front] and [protocols.back], "
              "not both"]),
            ("no [lifetime]", BASE.replace("[lifetime]\nkcn = 220\n", ""),
             ["lifetime (not in the file): missing: [lifetime] gives at least kcn, the point of the recording at "
              "which KCN reaches the tissue"]),
            ("plots: a near miss, a meta plot, x_shift for all, misplaced shorthands",
             BASE + '[plots.ocr_avg]\n[plots.meta_ocr]\n[plots.all]\nx_shift = -90\n'
             '[plots.psr_ave]\nwindows = [{ start = 0, end = 10 }]\n[plots.ocr]\nleave_out = [8]\n'
             '[plots.ocr_ave]\nsmoothing_amount = 0\naxis.y_lable = "x"\n',
             ['plots.ocr_avg (line 46): names no plot; did you mean "ocr_ave"?',
              "plots.meta_ocr (line 47): is a plot of the meta analysis, not of this description; did you mean "
              '"ocr"?',
              "plots.all.x_shift (line 49): differs from plot to plot: set it in the section of each plot "
              "([plots.psr_ave] ...)",
              "plots.psr_ave.windows (line 51): time windows belong to the average plots of O₂, OCR and their "
              "fractional changes",
              "plots.ocr.leave_out (line 53): leaves channels out of the replicate group averages of an experiment: "
              "a key of its average plots",
              'plots.ocr_ave.smoothing_amount (line 55): "0" must be at least 1',
              'plots.ocr_ave.axis.y_lable (line 56): unknown key; did you mean "y_label"?']),
            ("not TOML", edit("kcn = 220", "kcn = 22 0"),
             ["e.toml: is not valid TOML: Expected newline or end of document after a statement (at line 45, "
              "column 10)"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(problems(text), expected)

    def test_amounts_in_the_wrong_unit_are_noted(self):
        folder = scratch()
        self.assertEqual(D.read_experiment(write_description(folder, BASE)).notes, [])
        text = BASE.replace("amount = 200", "amount = 2")
        self.assertEqual(D.read_experiment(write_description(folder, text)).notes, [
            ('channels[2].amount (line 19)', '2 islets in channels 2, 3, 4, 6, 7, 8? With tissue "100_islets" the '
             "amount counts islets (200 for 200 islets); the OCR and PSR are per 100 islets")])
        compact = BASE[:BASE.index("[[channels]]")] + ('[channels]\nflow = 30\ntissue = "100_islets"\n'
                                                      'amount = [1, 2, 200, 200, 1, 200, 200, 200]\n')
        self.assertEqual(D.read_experiment(write_description(folder, compact + "[lifetime]\nkcn = 220\n")).notes, [
            ('channels.amount[2] (line 15)', '2 islets in channel 2? With tissue "100_islets" the amount counts '
             "islets (200 for 200 islets); the OCR and PSR are per 100 islets")])

    def test_command_line_recordings_replace_the_files(self):
        text = edit('lifetime = "LIFETIME"', 'lifetime = "missing.csv"')
        folder = scratch()
        path = write_description(folder, text)
        desc = D.read_experiment(path, lifetime=os.path.join(EXAMPLES, "lifetime_export_sample_2.csv"))
        self.assertTrue(desc.lifetime.endswith("lifetime_export_sample_2.csv"))
        self.assertEqual(desc.where(("recordings", "lifetime")), 'command line: lifetime export "%s"' % os.path.join(
            EXAMPLES, "lifetime_export_sample_2.csv"))
        self.assertEqual(D.read_experiment(path).lifetime, os.path.join(folder, "missing.csv"))


class ReadmeTest(unittest.TestCase):
    def test_the_readme_descriptions_are_valid(self):
        import re
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("### The experiment description"):]
        experiment, meta = re.findall(r"```toml\n(.*?)```", section, re.S)[:2]
        folder = scratch()
        for name in ("lifetime_export_sample.csv", "concentration_sample.csv"):
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        for text, read in ((experiment, D.read_experiment), (meta, D.read_meta)):
            path = os.path.join(folder, "readme.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            read(path)  # raises DescriptionError with the problems


class MetaDescriptionTest(unittest.TestCase):
    def test_groups_in_three_forms(self):
        folder = scratch()
        path = os.path.join(folder, "m.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent('''\
                experiments = [{ label = "D1", iaf = "a.xlsx" }, { iaf = "sub/b.json" }, { label = "D3", iaf = "c.xlsx" }]
                [[groups]]
                name = "all"
                channels = [2, 3]
                [[groups]]
                name = "per experiment"
                channels = [[1], [2, 3]]
                [[groups]]
                name = "by label"
                channels = { D3 = [8], b = [7] }
                '''))
        desc = D.read_meta(path)
        self.assertEqual(desc.labels, ["D1", "b", "D3"])
        self.assertEqual(desc.experiments[1]["iaf"], os.path.join(folder, "sub", "b.json"))
        self.assertEqual([r["experiments"] for r in desc.replicates],
                         [[[1, 2]] * 3, [[0], [1, 2], []], [[], [6], [7]]])

    def test_bad_files(self):
        cases = [
            ('experiments = [{ label = "D1", iaf = "a.xlsx", description = "a.toml" }]\n'
             '[[groups]]\nname = "A"\nchannels = [2]\n',
             ["experiments[1] (line 1): give either iaf (an analysis file) or description (an experiment "
              "description, analysed first)"]),
            ('experiments = [{ label = "D1", iaf = "a.xlsx" }]\n[[groups]]\nname = "A"\nchannels = { D2 = [2] }\n'
             "[plots.lifetime]\n[plots.ocr_ave]\nleave_out = [2]\n",
             ['groups[1].channels.D2 (line 4): no experiment has this label (labels: "D1")',
              "plots.lifetime (line 5): is a plot of the experiment, not of this description (plot names: "
              + ", ".join(sorted(n for p in D.META_PLOTS for n in (p.name.lower(), p.name.lower()[5:]))) + ", or all)",
              "plots.ocr_ave.leave_out (line 7): leaves channels out of the replicate group averages of an "
              "experiment: a key of its average plots"]),
            ('experiments = []\n', ["experiments (line 1): takes at least 1 entry",
                                    "groups (not in the file): missing"]),
        ]
        for text, expected in cases:
            folder = scratch()
            path = os.path.join(folder, "m.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            with self.subTest(text=text):
                with self.assertRaises(D.DescriptionError) as caught:
                    D.read_meta(path)
                self.assertEqual(["%s: %s" % p for p in caught.exception.problems], expected)


class ClockTest(unittest.TestCase):
    def test_x_shift_of_concentration_plots(self):
        protocols = {"front": {"baseline": {"duration": "90"}}, "back": {"baseline": {"duration": "80"}}}
        cases = [  # plot, layers, clock, lag, x shift
            (PlotID.PSR_AVE, [], "recording", 0, "-90"),
            (PlotID.PSR_AVE, [({"show_back_protocol": True}, True)], "recording", 5, "-85"),
            (PlotID.PSR_AVE, [({"show_back_protocol": True}, False)], "protocol", 5, "-5"),
            (PlotID.PSR_AVE, [({"x_shift": "-60"}, True)], "recording", 0, "-60"),
            (PlotID.OCR_AVE, [], "recording", 0, "0"),
            (PlotID.META_PSR, [], "recording", 3, "-93"),
            (PlotID.PSR, [({"smoothing_amount": "2"}, False)], None, None, "0"),
        ]
        for plot_id, layers, clock, lag, expected in cases:
            with self.subTest(plot=plot_id.name, layers=layers, clock=clock, lag=lag):
                shifts = D.clock_shift(protocols, clock, lag) if lag is not None else None
                self.assertEqual(D.plot_record(plot_id, layers, shifts)["x_shift"], expected)
        combined = D.plot_record(PlotID.OCR_AVE_AND_PSR_AVE, [({"smoothing_amount": "3"}, False),
                                                              ({"bottom": {"x_shift": "7"}}, True)],
                                 D.clock_shift(protocols, "recording", 0))
        self.assertEqual((combined["top"]["x_shift"], combined["bottom"]["x_shift"]), ("-90", "7"))
        self.assertEqual((combined["top"]["smoothing_amount"], combined["bottom"]["smoothing_amount"]), ("3", "3"))


# ----------------------------------------------------------------------------
# How values flow from a description to the engine and the commands

SIDES = '''\
title = "Two sides"
[recordings]
lifetime = "LIFETIME"
concentration = "CONC"
[protocols.front]
baseline = { name = "G3", duration = 90 }
tests = [{ name = "G20", duration = 90 }]
final = { name = "KCN", duration = 30 }
o2_inflow = 21
[protocols.back]
baseline = { name = "G3", duration = 60 }
tests = [{ name = "G20", duration = 120 }]
final = { name = "KCN", duration = 30 }
o2_inflow = 21
[groups]
no_tissue = [1, 5]
replicates = [{ name = "A", channels = [2, 3, 4] }, { name = "B", channels = [6, 7, 8] }]
[channels]
flow = 2.5e-1
tissue = "100_islets"
amount = [1, 200, 200, 200, 1, 200, 200, 200]
[lifetime]
kcn = 220
o2_computation_method = "stern_vollmer"
stern_vollmer_parameters = { front = { k1 = 1e-05, kq = 2.5e-7 }, back = { k1 = 3e+20, kq = 0.1 } }
[concentration]
times = "recording"
lag = 2
steady_state_windows = { front = { label = "F", start = 60, end = 85 }, back = { label = "B", start = 30, end = 55 } }
[plots.all]
axis.y_limits = { bottom = 1e-05, top = 1.5e-3 }
[plots.psr_ave]
show_back_protocol = true
[plots.ocr_ave_and_psr_ave.top]
show_back_protocol = true
'''

META = '''\
experiments = [{ label = "D1", iaf = "a.xlsx" }, { label = "D2", iaf = "b.xlsx" }]
[concentration]
times = "recording"
lag = 4
[[groups]]
name = "A"
channels = [2, 3]
[plots.meta_psr_ave]
show_back_protocol = true
'''

# The engine's protocols as get exp info returns them: durations are text.
PROTOCOLS = {"front": {"baseline": {"duration": "90"}}, "back": {"baseline": {"duration": "60"}}}


def read_text(text, name, read):
    folder = scratch()
    for sample in ("lifetime_export_sample.csv", "concentration_sample.csv"):
        shutil.copy(os.path.join(EXAMPLES, sample), folder)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("LIFETIME", "lifetime_export_sample.csv").replace("CONC", "concentration_sample.csv"))
    return read(path)


class DataFlowTest(unittest.TestCase):
    def test_each_side_keeps_its_own_clock_shift_and_windows(self):
        desc = read_text(SIDES, "sides.toml", D.read_experiment)
        self.assertEqual(D.clock_shift(PROTOCOLS, "recording", 2), {"front": -92, "back": -62})
        self.assertEqual(D.clock_shift(PROTOCOLS, "protocol", 2), {"front": -2, "back": -2})
        records = analyse.plot_records(desc, PROTOCOLS, [PlotID(i) for i in range(1, 20)])
        shifts = {plot_id: (record["top"] if FAMILIES[plot_id].combined else record)["x_shift"]
                  for plot_id, record in records.items()}
        self.assertEqual({p: shifts[p] for p in (PlotID.CONC, PlotID.PSR, PlotID.PSR_AVE, PlotID.OCR_AND_PSR,
                                                 PlotID.OCR_AVE_AND_PSR_AVE, PlotID.OCR_AVE)},
                         {PlotID.CONC: "-92", PlotID.PSR: "-92", PlotID.PSR_AVE: "-62", PlotID.OCR_AND_PSR: "-92",
                          PlotID.OCR_AVE_AND_PSR_AVE: "-62", PlotID.OCR_AVE: "0"})
        self.assertEqual(records[PlotID.OCR_AVE_AND_PSR_AVE]["bottom"]["x_shift"], "0")
        self.assertEqual(desc.conc_info["steady_state_windows"],
                         [{"label": "F", "start": "60", "end": "85"}, {"label": "B", "start": "30", "end": "55"}])

    def test_the_meta_lag_and_clock_reach_its_plots(self):
        desc = read_text(META, "meta.toml", D.read_meta)
        records = analyse.plot_records(desc, PROTOCOLS, [PlotID(i) for i in range(20, 32)])
        self.assertEqual([records[p]["x_shift"] for p in (PlotID.META_PSR, PlotID.META_PSR_AVE, PlotID.META_OCR)],
                         ["-94", "-64", "0"])
        self.assertEqual(records[PlotID.META_OCR_AND_PSR]["top"]["x_shift"], "-94")
        # Without concentrations nothing moves.
        self.assertEqual(analyse.plot_records(desc, None, [PlotID.META_PSR])[PlotID.META_PSR]["x_shift"], "0")

    def test_numbers_reach_the_engine_without_an_exponent(self):
        desc = read_text(SIDES, "sides.toml", D.read_experiment)
        self.assertEqual(desc.lifetime_info["stern_vollmer_parameters"],
                         {"front": {"k1": "0.00001", "kq": "0.00000025"},
                          "back": {"k1": "300000000000000000000", "kq": "0.1"}})
        self.assertEqual({c["flow"] for c in desc.info["channels"]}, {"0.25"})
        limits = analyse.plot_records(desc, PROTOCOLS, [PlotID.OCR])[PlotID.OCR]["axis"]["y_limits"]
        self.assertEqual(limits, {"bottom": "0.00001", "top": "0.0015"})

    def test_repeated_names_get_folders_of_their_own(self):
        base, out = os.path.join("in"), os.path.join("out")
        cases = [
            (["in/a.toml", "in/b.toml"], [("a", "out/a"), ("b", "out/b")]),
            (["in/day1/x.toml", "in/day2/x.toml", "in/y.toml"],
             [("day1__x", "out/day1__x"), ("day2__x", "out/day2__x"), ("y", "out/y")]),
            (["in/x.toml", "in/sub/x.toml"], [("x", "out/x"), ("sub__x", "out/sub__x")]),
        ]
        for paths, expected in cases:
            with self.subTest(paths=paths):
                paths = [p.replace("/", os.sep) for p in paths]
                self.assertEqual(analyse.output_folders(paths, base, out),
                                 [(n, f.replace("/", os.sep)) for n, f in expected])

    def test_the_progress_line_counts_what_failed(self):
        def outcome(name, ok, error=""):
            return analyse.Outcome("experiment", name, "", "", ok=ok, error=error, seconds=1.25)

        class Terminal(io.StringIO):
            def isatty(self):
                return True

        cases = [  # terminal, what finishes, the last line
            (False, [outcome("a", True), outcome("b", False, "it broke\nsecond line"), outcome("c", True)],
             "[3/3] c: ok (1.2 s)"),
            (False, [outcome("a", False, "lifetime.kcn (line 3): too late")],
             "[1/3] a: failed: lifetime.kcn (line 3): too late (1.2 s)"),
            (True, [outcome("a", True), outcome("b", False, "x"), outcome("c", False, "y")],
             "[" + "#" * 30 + "] 3/3 done, 2 failed"),
            (True, [outcome("a", False, "x")], "[" + "#" * 10 + "-" * 20 + "] 1/3 done, 1 failed; running b"),
        ]
        for tty, finished, last in cases:
            with self.subTest(tty=tty, finished=[o.name for o in finished]):
                stream = Terminal() if tty else io.StringIO()
                progress = analyse.Progress(3, stream)
                for o in finished:
                    progress.update(["b"] if len(finished) == 1 else [], o)
                lines = [l.strip() for l in stream.getvalue().replace("\r", "\n").splitlines() if l.strip()]
                self.assertEqual(lines[-1], last)
                self.assertEqual(progress.failed, sum(not o.ok for o in finished))
                if not tty:
                    self.assertEqual(len(lines), len(finished))


if __name__ == "__main__":
    unittest.main()
