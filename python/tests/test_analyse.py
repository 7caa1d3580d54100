"""qdp-analyse against the real engine: the engine's messages mapped onto
the description's keys, exit statuses, isolation of a batch, and the numbers
of the sample descriptions against the demo session. The command runs as
python -m qdp_client.analyse.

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
import unittest

import support
from qdp_client import FAMILIES, Engine, PlotID, is_combined
from qdp_client import analyse
from qdp_client import description as D
from support import ENGINE, EXAMPLES
from test_description import BASE, edit, write_description

COMMAND = [sys.executable, "-m", "qdp_client.analyse", "--engine", ENGINE]

WORK = None
DEMO_FILES = None   # the analysis files the demo session saves
RUNS = {}           # what the commands wrote: "single", "batch", "meta"


def run(*args, cwd=None):
    return subprocess.run(COMMAND + list(args), capture_output=True, text=True, cwd=cwd)


def setUpModule():
    global WORK, DEMO_FILES
    WORK = tempfile.mkdtemp(prefix="qdp-analyse-test-")
    DEMO_FILES = support.demo().files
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


# ----------------------------------------------------------------------------
# The tables as numbers in result.json

def engine_cells(render, kind):
    table = render["ss_table"] if kind == "steady_state" else render["custom_ave_pts_render"]["ss_table"]
    return table["rows"]


class TablesTest(unittest.TestCase):
    def result(self, name):
        with open(os.path.join(RUNS[name][0], "result.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_channel_tables_are_the_engines_cells_unrounded(self):
        from qdp_client.tables import figures
        cases = [("single", os.path.join(RUNS["single"][0], "experiment.json"), False,
                  {(4, "steady_state"), (6, "steady_state"), (6, "windows"), (7, "steady_state"),
                   (9, "steady_state"), (10, "steady_state")}),
                 ("meta", os.path.join(RUNS["meta"][0], "meta.json"), True,
                  {(21, "steady_state"), (23, "steady_state")})]
        for run, saved, meta, expected in cases:
            tables = [t for t in self.result(run)["tables"] if t["unit"] == "channel"]
            self.assertEqual({(t["plot_id"], t["kind"]) for t in tables}, expected)
            got = renders(saved, sorted({t["plot_id"] for t in tables}), meta)
            for t in tables:
                cells = engine_cells(got[t["plot_id"]], t["kind"])
                self.assertEqual(len(cells), len(t["rows"]))
                for row, cell in zip(t["rows"], cells):
                    with self.subTest(run=run, plot=t["plot"], kind=t["kind"], row=row["label"]):
                        first = row is t["rows"][0]  # no paired test: the engine leaves the cell empty
                        shown = [row["label"]]
                        for g in row["groups"]:
                            self.assertEqual(g["n"], len([v for v in g["values"] if v is not None]))
                            shown += [figures(g["mean"]), figures(g["se"]), "" if first else figures(g["p_paired"])]
                        shown.append(figures(row["p_two_groups"]))
                        self.assertEqual(shown, cell[:len(shown)])

    def test_experiment_tables_recompute_with_scipy(self):
        from scipy import stats as sp
        channel = {(t["plot_id"], t["kind"]): t for t in self.result("meta")["tables"] if t["unit"] == "channel"}
        experiment = [t for t in self.result("meta")["tables"] if t["unit"] == "experiment"]
        self.assertEqual({t["plot_id"] for t in experiment}, {21, 23})
        for t in experiment:
            source = channel[(t["plot_id"], t["kind"])]
            self.assertIn("paired by experiment", t["test_two_groups"])
            for r, (row, by_channel) in enumerate(zip(t["rows"], source["rows"])):
                with self.subTest(plot=t["plot"], row=row["label"]):
                    for g, c in zip(row["groups"], by_channel["groups"]):
                        self.assertEqual(g["of"], ["Day 1", "Day 2", "Day 3"])
                        means = [sum(v for v, o in zip(c["values"], c["of"]) if o.startswith(day + " "))
                                 / sum(1 for o in c["of"] if o.startswith(day + " ")) for day in g["of"]]
                        for ours, theirs in zip(g["values"], means):
                            self.assertAlmostEqual(ours, theirs, places=14)
                        self.assertAlmostEqual(g["mean"], sum(means) / 3, places=14)
                        if g["se"]:
                            self.assertAlmostEqual(g["se"], sp.sem(means), places=14)
                    a, b = (g["values"] for g in row["groups"])
                    if row["p_two_groups"] is not None:
                        self.assertAlmostEqual(row["p_two_groups"], sp.ttest_rel(a, b).pvalue, places=10)
        out = RUNS["meta"][1].stdout
        self.assertIn("Meta OCR average (plot 21): steady states over experiments\n", out)
        words = " ".join(out.split())  # captions wrap
        self.assertIn("n = 3 experiments per group", words)
        self.assertIn("n = 9 channels per group", words)

if __name__ == "__main__":
    unittest.main()
