"""Plot defaults for scripts, against the real engine on the demo data.

The demo's experiment (day 1) is analysed without any plot settings, and its
meta analysis is made from the three days the demo session saves; every
default is then set and computed on them, and the report tool draws their
analysis files, saved before any plot was set. Run with QDP_ENGINE naming
the engine and PYTHONPATH holding the python folder, as ctest does.
"""
import copy
import json
import os
import re
import shutil
import tempfile
import unittest

import support
from qdp_client import (COMBINED_PLOT_IDS, FAMILIES, Engine, PlotID, UnknownKeyError,
                        default_combined_plot, default_plot, is_combined, plot_never_set,
                        schema_folder)
from test_client import DEMO, analysed_engine

SINGLE_IDS = [PlotID(i) for i in range(1, 32) if not is_combined(i)]
COMBINED_IDS = sorted(COMBINED_PLOT_IDS)
TISSUE_UNIT = ", nmol/min/100 islets"  # the demo's channels are all "100_islets"

ENGINE = support.ENGINE

WORK = None
EXPERIMENT = None  # the demo's day 1, both analyses computed, no plot set
META = None        # the demo's three days pooled, computed, no meta plot set


def setUpModule():
    global WORK, EXPERIMENT, META
    WORK = tempfile.mkdtemp(prefix="qdp-defaults-test-")
    EXPERIMENT = analysed_engine()
    META = Engine()
    for name in ("demo.xlsx", "demo-2.xlsx", "demo-3.xlsx"):  # the three days the demo saves
        META.meta_load_iaf(os.path.join(support.demo().files, name))
    META.meta_set_info(**next(p for i, p in DEMO if i == 28 and "exp_labels" in p and
                              p["replicates"][0]["experiments"][0] == [1, 2, 3]))
    META.meta_compute_analysis()
    # As a script that computed no plot saves them.
    EXPERIMENT.export_iaf(os.path.join(WORK, "no-plots.json"))
    META.export_maf(os.path.join(WORK, "no-plots-meta.json"))


def tearDownModule():
    for engine in (EXPERIMENT, META):
        if engine is not None:
            engine.close()
    shutil.rmtree(WORK, ignore_errors=True)


def engine_for(plot_id):
    return META if plot_id >= 20 else EXPERIMENT


def schema_keys(record):
    """The keys of a record's schema, nested records as dicts of their keys."""
    folder = os.path.join(schema_folder(), "records")

    def keys(name):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            schema = json.load(f)
        out = {}
        for key, field in schema["properties"].items():
            refs = [field] + field.get("anyOf", [])
            ref = next((r["$ref"] for r in refs if "$ref" in r), None)
            out[key] = keys(os.path.basename(ref)) if ref else None
        return out
    return keys(record)


def value_keys(value):
    return {k: value_keys(v) if isinstance(v, dict) else None for k, v in value.items()}


class DefaultsRenderTest(unittest.TestCase):
    """Every default is accepted as it is and draws a plot on the demo data."""

    def check_half(self, render, plot):
        label = plot["axis"]["y_label"]
        self.assertEqual(render["y_label"], label + TISSUE_UNIT if plot["show_tissue_unit"] else label)
        self.assertTrue(render["channels"])
        self.assertEqual(len(render["colors"]), len(render["channels"]))
        self.assertEqual(render["legend_show"], True)
        self.assertEqual(bool(render["error_bars"]), plot["show_error_bar"])
        bars = render["grouped_bar_plot_render"]
        if bars["data"]:
            # every plot that draws bars names their axis
            self.assertTrue(plot["bar_plot"]["y_label"])
            self.assertTrue(bars["y_label"].startswith(plot["bar_plot"]["y_label"]))

    def test_single_plots(self):
        drew_bars = set()
        for plot_id in SINGLE_IDS:
            with self.subTest(plot=plot_id.name):
                engine, plot = engine_for(plot_id), default_plot(plot_id)
                engine.set_plot(plot_id, plot)
                self.assertEqual(engine.get_plot(plot_id), plot)  # stored as given, nothing left out
                render = engine.compute_plot(plot_id)
                self.check_half(render, plot)
                self.assertEqual((render["figure_width"], render["figure_height"], render["figure_dpi"]),
                                 (9, 5, 100))
                if render["grouped_bar_plot_render"]["data"]:
                    drew_bars.add(plot_id)
        self.assertEqual(drew_bars, {PlotID.O2_AVE, PlotID.OCR_AVE, PlotID.OCR_AVE_2, PlotID.OCR_FC_AVE,
                                     PlotID.OCR_FC_AVE_2, PlotID.META_OCR_AVE, PlotID.META_OCR_FC_AVE})

    def test_combined_plots(self):
        for plot_id in COMBINED_IDS:
            with self.subTest(plot=plot_id.name):
                engine, plot = engine_for(plot_id), default_combined_plot(plot_id)
                engine.set_combined_plot(plot_id, plot)
                self.assertEqual(engine.get_combined_plot(plot_id), plot)
                render = engine.compute_combined_plot(plot_id)
                for half in ("top", "bottom"):
                    self.check_half(render[half], plot[half])
                self.assertTrue(render["top"]["y_label"].startswith("PSR"))
                self.assertTrue(render["bottom"]["y_label"].startswith("OCR"))

    def test_psr_plots_keep_the_ocr_unit_off(self):
        # The unit the engine appends is the OCR's; a PSR is not in it.
        for plot_id in SINGLE_IDS:
            plot = default_plot(plot_id)
            with self.subTest(plot=plot_id.name):
                ocr_like = plot["axis"]["y_label"] == "OCR"
                self.assertEqual(plot["show_tissue_unit"], ocr_like)
        for plot_id in COMBINED_IDS:
            self.assertFalse(default_combined_plot(plot_id)["top"]["show_tissue_unit"])


class DefaultsShapeTest(unittest.TestCase):
    def test_every_key_of_the_record_and_no_other(self):
        # set plot replaces the stored record as a whole: a key missing from
        # a default would be stored empty and fail validation.
        plot_keys = schema_keys("prof.Plot.input.json")
        plot_keys["custom_ave_pts"] = None  # absent by default
        for plot_id in SINGLE_IDS:
            self.assertEqual(value_keys(default_plot(plot_id)), plot_keys, plot_id.name)
        for plot_id in COMBINED_IDS:
            self.assertEqual(value_keys(default_combined_plot(plot_id)), {"top": plot_keys, "bottom": plot_keys},
                             plot_id.name)

    def test_combined_halves_are_the_single_defaults(self):
        cases = {16: (12, 5), 17: (13, 6), 18: (14, 8), 19: (15, 9),
                 28: (24, 20), 29: (25, 21), 30: (26, 22), 31: (27, 23)}
        for combined, (top, bottom) in cases.items():
            self.assertEqual(default_combined_plot(combined), {"top": default_plot(top), "bottom": default_plot(bottom)})

    def test_ids_of_the_other_kind_or_none_raise(self):
        cases = [(default_plot, PlotID.OCR_AND_PSR, "default_combined_plot"),
                 (default_plot, 28, "default_combined_plot"),
                 (default_combined_plot, PlotID.OCR_AVE, "default_plot"),
                 (default_combined_plot, 27, "default_plot"),
                 (default_plot, 0, "1 to 31"), (default_plot, 32, "1 to 31"),
                 (default_combined_plot, 32, "1 to 31")]
        for function, plot_id, text in cases:
            with self.subTest(function=function.__name__, plot=plot_id):
                with self.assertRaisesRegex(ValueError, text):
                    function(plot_id)

    def test_each_call_is_a_new_dict(self):
        first = default_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE)
        first["top"]["axis"]["x_limits"]["bottom"] = "-30"
        first["bottom"]["line"]["colors"].append("#000000")
        self.assertEqual(default_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE)["top"]["axis"]["x_limits"]["bottom"], "")
        self.assertEqual(default_plot(PlotID.OCR_AVE)["line"]["colors"], [])
        self.assertIsNot(default_plot(PlotID.PSR)["figure"], default_plot(PlotID.OCR)["figure"])


class OverrideTest(unittest.TestCase):
    def test_merged_recursively(self):
        plot = default_plot(PlotID.OCR_AVE, x_shift="-90", axis={"y_label": "OCR (islets)", "X_Limits": {"top": "150"}},
                            line={"colors": ["#000000", "#ff0000"]}, custom_ave_pts=None)
        expected = default_plot(PlotID.OCR_AVE)
        expected["x_shift"] = "-90"
        expected["axis"]["y_label"] = "OCR (islets)"
        expected["axis"]["x_limits"]["top"] = "150"  # matched without case, as the engine does
        expected["line"]["colors"] = ["#000000", "#ff0000"]
        self.assertEqual(plot, expected)

        combined = default_combined_plot(PlotID.OCR_FC_AND_PSR_FC, top={"x_shift": "-90"},
                                         bottom={"legend": {"show": False}})
        expected = default_combined_plot(PlotID.OCR_FC_AND_PSR_FC)
        expected["top"]["x_shift"] = "-90"
        expected["bottom"]["legend"]["show"] = False
        self.assertEqual(combined, expected)

    def test_wrong_keys_and_values_raise(self):
        exact = lambda text: "^%s$" % re.escape(text)
        cases = [
            (lambda: default_plot(PlotID.OCR, axis={"y_lable": "OCR"}), UnknownKeyError,
             exact('unknown key "axis.y_lable" in the settings of plot 5 (OCR)')),
            (lambda: default_plot(PlotID.OCR_AVE, custom_ave_pts={"windows": [{"label": "a", "stat": "0"}]}),
             UnknownKeyError, exact('unknown key "custom_ave_pts.windows[0].stat" in the settings of plot 6 (OCR_AVE)')),
            (lambda: default_combined_plot(PlotID.OCR_AND_PSR, middle={}), UnknownKeyError,
             exact('unknown key "middle" in the settings of plot 16 (OCR_AND_PSR)')),
            (lambda: default_combined_plot(PlotID.OCR_AND_PSR, top={"smoothing": "3"}), UnknownKeyError,
             exact('unknown key "top.smoothing" in the settings of plot 16 (OCR_AND_PSR)')),
            (lambda: default_plot(PlotID.PSR, x_shift=-90), TypeError,
             exact('x_shift in the settings of plot 12 (PSR) takes text, such as "-90" or "1.5", not int')),
            (lambda: default_plot(PlotID.PSR, show_error_bar=1), TypeError, "show_error_bar .* takes a flag"),
            (lambda: default_plot(PlotID.PSR, figure="9x5"), TypeError, "figure .* takes a dict"),
            (lambda: default_plot(PlotID.OCR_AVE, custom_ave_pts=[]), TypeError, "custom_ave_pts .* a dict"),
        ]
        for make, error, pattern in cases:
            with self.subTest(pattern=pattern):
                with self.assertRaises(error) as raised:
                    make()
                self.assertRegex(str(raised.exception), pattern)

    def test_overrides_render(self):
        # A shifted PSR plot with limits, and user-selected windows given
        # without a bar plot of their own: it starts from the plot's.
        windows = [{"label": "Low glucose", "start": "-30", "end": "-1"},
                   {"label": "High glucose", "start": "60", "end": "89"}]
        ocr = default_plot(PlotID.OCR_AVE, custom_ave_pts={"windows": windows})
        EXPERIMENT.set_plot(PlotID.OCR_AVE, ocr)
        custom = EXPERIMENT.compute_plot(PlotID.OCR_AVE)["custom_ave_pts_render"]
        self.assertEqual(len(custom["grouped_bar_plot_render"]["data"][0]), 2)
        self.assertEqual(custom["grouped_bar_plot_render"]["y_label"], "Window mean OCR" + TISSUE_UNIT)

        psr = default_plot(PlotID.PSR, x_shift="-90", axis={"x_limits": {"bottom": "-30", "top": "150"}})
        EXPERIMENT.set_plot(PlotID.PSR, psr)
        render = EXPERIMENT.compute_plot(PlotID.PSR)
        EXPERIMENT.set_plot(PlotID.PSR, default_plot(PlotID.PSR))
        unshifted = EXPERIMENT.compute_plot(PlotID.PSR)
        self.assertEqual(render["times"], [t - 90 for t in unshifted["times"]])
        self.assertEqual((render["x_limits"]["bottom"], render["x_limits"]["top"]), (-30, 150))


class NeverSetTest(unittest.TestCase):
    def test_never_set_plots(self):
        fresh = Engine()
        self.addCleanup(fresh.close)
        typed = default_plot(PlotID.OCR)
        width_zero = copy.deepcopy(typed)
        width_zero["figure"]["width"] = "0"
        cases = [(fresh.get_plot(PlotID.OCR), True), (fresh.get_combined_plot(PlotID.OCR_AND_PSR)["top"], True),
                 (typed, False), (width_zero, False)]
        for plot, expected in cases:
            self.assertEqual(plot_never_set(plot), expected)


class ReportTest(unittest.TestCase):
    def test_plots_never_set_are_drawn_with_defaults(self):
        from qdp_client import report
        # Day 1 as saved without plot settings, but for one plot set as typed
        # and one combined plot whose OCR half was never set (set combined
        # plot replaces both halves).
        partly = os.path.join(WORK, "partly-set.json")
        with Engine() as engine:
            engine.load_iaf(os.path.join(WORK, "no-plots.json"))
            engine.set_plot(PlotID.OCR, default_plot(PlotID.OCR, axis={"y_label": "OCR as typed"}))
            engine.set_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE, {"top": default_plot(PlotID.PSR_AVE, x_shift="-90")})
            engine.export_iaf(partly)
        cases = [("partly-set.json", range(1, 20), {PlotID.OCR: "", PlotID.OCR_AVE_AND_PSR_AVE: "OCR half"}),
                 ("no-plots-meta.json", range(20, 32), {})]
        for name, ids, exceptions in cases:
            with self.subTest(file=name):
                folder = tempfile.mkdtemp(dir=WORK)
                path, plots = report.make_report(os.path.join(WORK, name), folder, ENGINE, jobs=2)
                with open(path, encoding="utf-8") as f:
                    page = f.read()
                self.assertEqual(re.findall(r'class="error">([^<]*)', page), [])
                self.assertEqual([p.id for p in plots], list(ids))
                for p in plots:
                    expected = exceptions.get(p.id, "plot")
                    self.assertEqual((p.error, p.defaults), (None, expected), p.id)
                    section = page.split('<section id="plot-%d">' % p.id)[1].split("</section>")[0]
                    self.assertIn('<img src="plots/%s.png"' % FAMILIES[p.id].slug, section)
                    self.assertEqual("Drawn with default settings" in section, bool(expected), p.id)
                    self.assertTrue(os.path.isfile(os.path.join(folder, "plots", FAMILIES[p.id].slug + ".png")))
                if name == "partly-set.json":
                    self.assertEqual(plots[PlotID.OCR - 1].render["y_label"], "OCR as typed" + TISSUE_UNIT)
                    combined = plots[PlotID.OCR_AVE_AND_PSR_AVE - 1].render
                    self.assertEqual(combined["top"]["times"][0], -90)  # the typed half is kept
                    self.assertEqual(combined["bottom"]["y_label"], "OCR" + TISSUE_UNIT)


if __name__ == "__main__":
    unittest.main()
