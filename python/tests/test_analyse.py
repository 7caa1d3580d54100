"""qdp-analyse against the real engine: the key locator, the checks of a
description (bad files and their exact messages), the engine's messages
mapped onto the description's keys, exit statuses, isolation of a batch,
and the numbers of the sample descriptions against the demo session.

Run with QDP_ENGINE naming the engine and PYTHONPATH holding the python
folder, as ctest does.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import tomllib
import unittest

from qdp_client import FAMILIES, Engine, EngineError, PlotID, is_combined
from qdp_client import analyse
from qdp_client import description as D
from qdp_client.toml_locate import locate

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
ENGINE = os.environ.get("QDP_ENGINE", os.path.join(ROOT, "build", "bin", "qdp-engine"))
COMMAND = [sys.executable, "-m", "qdp_client.analyse", "--engine", ENGINE]

WORK = None
DEMO_FILES = None   # the analysis files the demo session saves
RUNS = {}           # what the commands wrote: "single", "batch", "meta"


def run(*args, cwd=None):
    return subprocess.run(COMMAND + list(args), capture_output=True, text=True, cwd=cwd)


def replay_demo(folder):
    """Replays the demo session; its analysis files land in folder."""
    with Engine(ENGINE) as engine, open(os.path.join(EXAMPLES, "demo_session.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            head, _, text = line.partition(" ")
            text = text.replace("$EXAMPLES", EXAMPLES).replace("$OUT", folder)
            try:
                engine.request(int(head), json.loads(text or "{}"))
            except EngineError:
                pass  # the session fails a few requests on purpose


def setUpModule():
    global WORK, DEMO_FILES
    WORK = tempfile.mkdtemp(prefix="qdp-analyse-test-")
    DEMO_FILES = os.path.join(WORK, "demo")
    os.makedirs(DEMO_FILES)
    replay_demo(DEMO_FILES)
    for name, args in (("single", [os.path.join(EXAMPLES, "experiment.toml")]),
                       ("batch", ["--batch", EXAMPLES]),
                       ("meta", ["--meta", os.path.join(EXAMPLES, "meta.toml")])):
        out = os.path.join(WORK, name)
        RUNS[name] = (out, run(*args, "--out", out, "--no-pictures", "--jobs", "2"))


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


# ----------------------------------------------------------------------------
# The engine's messages, on the description's keys

class EngineMessageTest(unittest.TestCase):
    def test_messages_go_to_the_keys_as_written(self):
        folder = scratch()
        arrays = D.read_experiment(write_description(folder, BASE, "arrays.toml"))
        compact = D.read_experiment(write_description(
            folder, BASE[:BASE.index("[protocol]")] + textwrap.dedent('''\
                [protocols.front]
                baseline = { name = "G3", duration = 90 }
                tests = [{ name = "G20", duration = 90 }]
                final = { name = "KCN", duration = 30 }
                o2_inflow = 21
                [protocols.back]
                baseline = { name = "G3", duration = 90 }
                tests = [{ name = "G20", duration = 90 }]
                final = { name = "KCN", duration = 30 }
                o2_inflow = 5
                [groups]
                no_tissue = [1, 5]
                replicates = [{ name = "A", channels = [2, 3, 4] }]
                [channels]
                flow = [30, 30, 30, 30, 30, 30, 30, 30]
                tissue = "100_islets"
                amount = 200
                [lifetime]
                kcn = [220, 221]
                inflow_windows = [{}, {}, {}, {}, {}, {}, {}, { end = 240 }]
                [concentration]
                times = "protocol"
                steady_state_windows = { front = { start = 60, end = 85 }, back = { start = 60, end = 85 } }
                [plots.ocr_ave]
                windows = [{ start = 0, end = 10 }]
                [plots.ocr_and_psr]
                bottom = { smoothing_amount = 5 }
                '''), "compact.toml"))
        cases = [
            ('Protocols: Back: Test Compound 2: Duration: input "x" is not numeric', None,
             "protocol.tests[2].duration (line 6)", "protocols.back.tests[2].duration (not in the file; "
             "protocols.back.tests is at line 11)"),
            ('Protocols: Front: O2 Inflow: input "abc" is not numeric', None, "protocol.o2_inflow (line 8)",
             "protocols.front.o2_inflow (line 8)"),
            ('Channels: Channel 3: Tissue Amount: input "0" ≤ 0', None, "channels[3].amount (line 23)",
             "channels.amount (line 20)"),
            ('Channels: Channel 2: Flow Rate: input "-1" < 0', None, "channels[2].flow (line 17)",
             "channels.flow[2] (line 18)"),
            ('compute OCR analysis info: Back KCN: input "500" ≥ channel length', None, "lifetime.kcn (line 45)",
             "lifetime.kcn[2] (line 22)"),
            ('compute OCR analysis info: Inflow Windows: Channel 8: End: input "900" > 250', None,
             "lifetime.inflow_windows.end (not in the file; lifetime is at line 44)",
             "lifetime.inflow_windows[8].end (line 23)"),
            ("compute OCR analysis info: pooling no-tissue channels needs the same O2 inflow on both sides "
             "(front 21 %, back 5 %)", None, "groups.pool_no_tissue (not in the file; groups is at line 9)",
             "groups.pool_no_tissue (not in the file; groups is at line 14)"),
            ("compute OCR: number of no-tissue back channels (0) < 1 (while not assuming constant inflow)", None,
             "groups.no_tissue (line 10)", "groups.no_tissue (line 15)"),
            ('compute PSR analysis info: Steady State Windows: Back: End: input "87" has no match in ["0"]', None,
             "concentration.steady_state_windows.end (not in the file)",
             "concentration.steady_state_windows.back.end (line 26)"),
            ('compute user-selected time window table: Average Point Windows: row 1: Start: input "-300" has no '
             'match in ["-90"]', PlotID.OCR_AVE, "plots.ocr_ave.custom_ave_pts.windows[1].start (not in the file)",
             "plots.ocr_ave.windows[1].start (line 28)"),
            ('compute bottom editor: compute channels: Smoothing Amount: input "0" < 1', PlotID.OCR_AND_PSR,
             "plots.ocr_and_psr.bottom.smoothing_amount (not in the file)",
             "plots.ocr_and_psr.bottom.smoothing_amount (line 30)"),
            ("something the table does not know", None, None, None),
        ]
        for text, plot, in_arrays, in_compact in cases:
            for desc, where in ((arrays, in_arrays), (compact, in_compact)):
                with self.subTest(text=text, file=desc.file_name):
                    expected = text if where is None else "%s: %s" % (where, text)
                    self.assertEqual(desc.explain(text, plot=plot), expected)

    def test_real_engine_failures_name_their_key(self):
        cases = [
            ("kcn = 220 ", "kcn = 500 ", 'lifetime.kcn (line 44): compute OCR analysis info: Front KCN: input "500" '
             "≥ channel length"),
            ('o2_computation_method = "linear_relation"', "inflow_windows = { end = 900 }",
             'lifetime.inflow_windows.end (line 45): compute OCR analysis info: Inflow Windows: Channel 1: End: '
             'input "900" > 250'),
            ("start = 60, end = 85", "start = 60, end = 87",
             'concentration.steady_state_windows.end (line 51): compute PSR analysis info: Steady State Windows: '
             'Front: End: input "87" has no match in ["0", "5"'),
            ("start = -30, end = -1", "start = -300, end = -1",
             'a plot failed: plots.ocr_ave.windows[1].start (line 80): compute user-selected time window table: '
             'Average Point Windows: row 1: Start: input "-300" has no match in ["-90", "-89"'),
        ]
        with open(os.path.join(EXAMPLES, "experiment.toml"), encoding="utf-8") as f:
            sample = f.read()
        folder = scratch()
        for name in ("lifetime_export_sample.csv", "concentration_sample.csv"):
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        for old, new, message in cases:
            with self.subTest(new):
                self.assertIn(old, sample)
                path = os.path.join(folder, "e.toml")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(sample.replace(old, new))
                result = run(path, "--out", os.path.join(folder, "out"), "--no-pictures")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("%s: %s" % (path, message), result.stderr)


# ----------------------------------------------------------------------------
# The command

class CommandLineTest(unittest.TestCase):
    def test_exit_statuses(self):
        sample = os.path.join(EXAMPLES, "experiment.toml")
        out = os.path.join(scratch(), "out")
        wrong = [[], [sample, "--batch", EXAMPLES, "--out", out], ["--meta", sample, "--out", out,
                 "--concentration", "c.csv"], [os.path.join(EXAMPLES, "nothing.toml"), "--out", out],
                 [sample, "--out", out, "--jobs", "-1"], [sample], ["--batch", sample, "--out", out],
                 [sample, "--recursive", "--out", out]]
        for args in wrong:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("usage:", result.stderr)
        folder = scratch()
        bad = write_description(folder, edit("amount = 1", "amount = 0"))
        result = run(bad, "--out", os.path.join(folder, "out"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "%s: the description has 1 problem:\n"
                                        '  channels[1].amount (line 15): "0" must be above 0\n' % bad)
        self.assertEqual(RUNS["single"][1].returncode, 0, RUNS["single"][1].stderr)

    def test_a_recording_that_fails_to_load_names_where_it_came_from(self):
        # One given on the command line replaces the description's: its failure
        # names the command line, not the key it replaced.
        folder = scratch()
        files = {"semicolons.csv": "Date;Index;Time\n1;1;0\n", "decimal_comma.csv": 'Time,1,2,3,4,5,6,7,8\n'
                 '0,"0,939",1,1,1,1,1,1,1\n5,1,1,1,1,1,1,1,1\n'}
        for name, text in files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        conc = '[concentration]\ntimes = "recording"\nsteady_state_windows = { start = 0, end = 5 }\n'
        write_description(folder, BASE + conc, "e.toml")
        write_description(folder, edit('lifetime = "LIFETIME"', 'lifetime = "semicolons.csv"') + conc, "own.toml")
        export = "export the file as CSV with commas between values and a point as decimal separator"
        no_index = ('no "Index" found in column 2; row 1 has "Index" in column 2, with semicolons between values: '
                    + export)
        decimal_comma = 'row 2, column 2: value ("0,939") is not numeric; "0,939" has a decimal comma: ' + export
        cases = [
            (["e.toml", "semicolons.csv"], 'command line: lifetime export "semicolons.csv": ' + no_index),
            (["e.toml", "--concentration", "decimal_comma.csv"],
             'command line: concentration file "decimal_comma.csv": ' + decimal_comma),
            (["own.toml"], "recordings.lifetime (line 3): %s: %s" % (os.path.join(folder, "semicolons.csv"), no_index)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args, "--out", "out", "--no-pictures", cwd=folder)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, "%s: %s\n" % (args[0], message))

    def test_outputs_and_summary(self):
        out, result = RUNS["single"]
        for name in ("experiment.xlsx", "experiment.json", "report/index.html", "diagnostics.txt",
                     "diagnostics.json", "summary.txt", "result.json"):
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
        with open(os.path.join(out, "summary.txt"), encoding="utf-8") as f:
            summary = f.read()
        self.assertEqual(result.stdout, summary)
        self.assertIn("plots: 19 computed\n", summary)
        self.assertIn("concentration and PSR plots shifted by -90 min", summary)
        self.assertIn("diagnostics: 1 finding\n  concentration_sample.csv, experiment.xlsx: Ch 4: the value at 250 "
                      "is missing", summary)
        # The printed steady-state table is the engine's, cell by cell.
        with Engine(ENGINE) as engine:
            engine.load_iaf(os.path.join(DEMO_FILES, "demo.json"))
            engine.compute_exp_info()
            engine.compute_ocr_analysis()
            table = engine.compute_plot(PlotID.OCR_AVE)["ss_table"]
        block = summary[summary.index("OCR average (plot 6): steady states"):]
        for row in table["rows"]:
            cells = [c for c in row if c]
            self.assertRegex(block, r"\n  " + r"\s+".join(map(lambda c: c.replace(".", r"\."), cells)) + r"\n")
        # Every plot sheet is in the workbook.
        import zipfile
        with zipfile.ZipFile(os.path.join(out, "experiment.xlsx")) as z:
            sheets = z.read("xl/workbook.xml").decode().count("<sheet ")
        self.assertGreater(sheets, 19)

    def test_pictures_and_report(self):
        folder = scratch()
        out = os.path.join(folder, "out")
        shutil.copy(os.path.join(EXAMPLES, "lifetime_export_sample.csv"), folder)
        # No concentration file: the PSR and combined plots are left out, not failed.
        text = BASE.replace("LIFETIME", "lifetime_export_sample.csv") + "[plots.ocr]\nsmoothing_amount = 5\n"
        path = os.path.join(folder, "e.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        result = run(path, "--out", out, "--jobs", "2", "--formats", "png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("plots: 10 computed, 9 left out\n  Left out: the description gives no concentration file.\n",
                      result.stdout)
        with open(os.path.join(out, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        import re
        links = re.findall(r'(?:src|href)="([^"#]+)"', page)
        self.assertIn("../previews/06-ocr-ave.png", links)
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(out, "report", link)), link)
        self.assertEqual(page.count("(left out)"), 9)
        self.assertNotIn('class="error"', page)


def troubled_worker(kind):
    """A worker of run_many that dies, raises or succeeds."""
    if kind == "crash":
        os._exit(3)
    if kind == "raise":
        raise RuntimeError("the worker broke")
    return {"ok": True, "name": "ignored"}


class BatchTest(unittest.TestCase):
    def test_one_failing_experiment_stops_no_other(self):
        folder = scratch()
        for name in ("lifetime_export_sample.csv", "concentration_sample.csv"):
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        with open(os.path.join(EXAMPLES, "experiment.toml"), encoding="utf-8") as f:
            sample = f.read()
        texts = {"good.toml": sample, "late.toml": sample.replace("kcn = 220 ", "kcn = 500 "),
                 "typo.toml": sample.replace("flow = 30", "flow = -30")}
        for name, text in texts.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        out = os.path.join(folder, "out")
        result = run("--batch", folder, "--out", out, "--jobs", "2", "--no-pictures")
        self.assertEqual(result.returncode, 1)
        self.assertIn("3 experiments: 1 ok, 2 failed\n", result.stdout)
        self.assertIn('  late: lifetime.kcn (line 44): compute OCR analysis info: Front KCN: input "500" ≥ channel '
                      "length\n", result.stdout)
        self.assertIn('  typo: channels.flow (line 39): "-30" must be at least 0\n', result.stdout)
        self.assertTrue(os.path.isfile(os.path.join(out, "good", "good.xlsx")))
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.assertIn('<a href="good/report/index.html">good</a>', index)
        self.assertEqual(index.count('class="failed"'), 2)
        self.assertIn("Front KCN: input &quot;500&quot; ≥ channel length", index)

    def test_crashes_and_exceptions_stay_with_their_experiment(self):
        jobs = [(kind, "/nowhere/" + kind, (kind,)) for kind in ("ok", "crash", "raise", "ok")]
        outcomes = analyse.run_many(jobs, 2, troubled_worker)
        self.assertEqual([o.ok for o in outcomes], [True, False, False, True])
        self.assertEqual([o.name for o in outcomes], ["ok", "crash", "raise", "ok"])
        self.assertEqual(outcomes[1].error, "the analysis process ended without a result (exit status 3)")
        self.assertEqual(outcomes[2].error, "RuntimeError: the worker broke")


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
# The numbers of the sample descriptions are those of the demo session

def renders(path, ids, meta):
    with Engine(ENGINE) as engine:
        if meta:
            engine.load_maf(path)
            engine.meta_compute_analysis()
        else:
            engine.load_iaf(path)
            engine.compute_exp_info()
            engine.compute_ocr_analysis()
            if any(FAMILIES[i].data != "ocr" for i in ids):
                engine.compute_psr_analysis()
        return {i: engine.compute_combined_plot(i) if is_combined(i) else engine.compute_plot(i) for i in ids}


def numbers(render, shift=0):
    """What a plot shows in numbers: lines, error bars, times (less the
    plot's x shift difference) and the rows of its tables."""
    custom = render.get("custom_ave_pts_render") or {}
    return {"channels": render["channels"], "error_bars": render["error_bars"],
            "times": [t - shift for t in render["times"] or []],
            "ss_table": render["ss_table"]["rows"], "windows": (custom.get("ss_table") or {}).get("rows")}


EXPERIMENT_IDS = [PlotID.O2_AVE, PlotID.OCR, PlotID.OCR_AVE, PlotID.OCR_AVE_2, PlotID.OCR_FC_AVE,
                  PlotID.OCR_FC_AVE_2, PlotID.PSR, PlotID.PSR_AVE, PlotID.PSR_FC_AVE]
META_IDS = [PlotID.META_OCR, PlotID.META_OCR_AVE, PlotID.META_OCR_FC_AVE, PlotID.META_PSR, PlotID.META_PSR_AVE,
            PlotID.META_PSR_FC_AVE]


class DemoNumbersTest(unittest.TestCase):
    def assert_same(self, demo_file, ours, ids, meta=False, psr_shift=0):
        expected = renders(demo_file, ids, meta)
        got = renders(ours, ids, meta)
        for plot_id in ids:
            with self.subTest(file=os.path.basename(ours), plot=plot_id.name):
                shift = psr_shift if FAMILIES[plot_id].collection_clock else 0
                self.assertEqual(numbers(got[plot_id], shift), numbers(expected[plot_id]))
                self.assertTrue(got[plot_id]["channels"])

    def test_one_experiment(self):
        out, result = RUNS["single"]
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(DEMO_FILES).count("demo.json"), 1)
        self.assert_same(os.path.join(DEMO_FILES, "demo.json"), os.path.join(out, "experiment.json"), EXPERIMENT_IDS)

    def test_batch(self):
        out, result = RUNS["batch"]
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("left alone: %s" % os.path.join(EXAMPLES, "meta.toml"), result.stdout)
        # Days 2 and 3 have no concentrations: their OCR plots only.
        ocr_ids = [i for i in EXPERIMENT_IDS if FAMILIES[i].data == "ocr"]
        for demo, ours, ids in (("demo.json", "experiment/experiment.json", EXPERIMENT_IDS),
                                ("demo-2.xlsx", "day2/day2.xlsx", ocr_ids), ("demo-3.xlsx", "day3/day3.xlsx", ocr_ids)):
            self.assert_same(os.path.join(DEMO_FILES, demo), os.path.join(out, ours), ids)

    def test_meta_analysis(self):
        out, result = RUNS["meta"]
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Meta OCR average (plot 21): steady states", result.stdout)
        self.assert_same(os.path.join(DEMO_FILES, "demo-meta.xlsx"), os.path.join(out, "meta.xlsx"), META_IDS,
                         meta=True)
        with Engine(ENGINE) as engine:
            engine.load_maf(os.path.join(out, "meta.json"))
            info = engine.meta_get_info()
        self.assertEqual(info["exp_labels"], ["Day 1", "Day 2", "Day 3"])
        self.assertEqual(info["general_note"], "Three days of the demo protocol")


if __name__ == "__main__":
    unittest.main()
