"""The Python client against the real engine (QDP_ENGINE names the binary).

Every request kind goes through the client once: settings stored and read
back, loads, computes, plot renders, exports into a temporary folder and the
files loaded back. Failures must arrive as the right exception with the
engine's text, and the client must stay in step with the engine afterwards.
"""
import copy
import csv
import json
import os
import re
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from qdp_client import (COMBINED_PLOT_IDS, Engine, EngineError, EngineSystemError, EngineTimeout, PlotID,
                        UnknownKeyError, is_combined)
from qdp_client.replay import session_lines

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
LIFETIME_CSV = EXAMPLES / "lifetime_export_sample.csv"
CONC_CSV = EXAMPLES / "concentration_sample.csv"


def demo_payloads():
    """The requests of the demo session as (index, payload) pairs: the
    experiment information and plot settings a scientist would type."""
    return [(index, json.loads(payload)) for _, index, payload in session_lines(str(EXAMPLES / "demo_session.txt"))
            if "$" not in payload]


DEMO = demo_payloads()
DEMO_INFO = next(p["info"] for i, p in DEMO if i == 2)
DEMO_LIFETIME_INFO = next(p for i, p in DEMO if i == 9 and "inflow_windows" in p)
# The windows as stored: bounds left out of the demo come back empty.
STORED_INFLOW_WINDOWS = [dict({"start": "", "end": ""}, **w) for w in DEMO_LIFETIME_INFO["inflow_windows"]]
DEMO_CONC_INFO = next(p for i, p in DEMO if i == 15 and "steady_state_windows" in p)


def demo_plot(id):
    return next(p["plot"] for i, p in DEMO if i in (18, 21) and p["id"] == id)


def sheet_names(path):
    with zipfile.ZipFile(path) as z:
        return re.findall(r'<sheet name="([^"]*)"', z.read("xl/workbook.xml").decode())


def analysed_engine():
    """An engine holding the demo experiment with both analyses computed."""
    engine = Engine()
    engine.set_exp_info(DEMO_INFO)
    engine.compute_exp_info()
    engine.load_lifetime(LIFETIME_CSV)
    engine.set_lifetime_info(**DEMO_LIFETIME_INFO)
    engine.compute_ocr_analysis()
    engine.load_concentration(CONC_CSV)
    engine.set_conc_info(**DEMO_CONC_INFO)
    engine.compute_psr_analysis()
    return engine


class SettingsTest(unittest.TestCase):
    """Set requests merge into the stored profile; gets return it."""

    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)

    def test_exp_info_stored_and_merged(self):
        self.engine.set_exp_info(DEMO_INFO)
        self.assertEqual(self.engine.get_exp_info(), DEMO_INFO)
        # A partial update changes the keys it names and nothing else.
        self.engine.set_exp_info({"title": "Edited", "groups": {"pool_notissue_for_bc": True}})
        expected = copy.deepcopy(DEMO_INFO)
        expected["title"] = "Edited"
        expected["groups"]["pool_notissue_for_bc"] = True
        self.assertEqual(self.engine.get_exp_info(), expected)

    def test_settings_round_trip(self):
        # (setter, arguments, getter, what the getter's value must contain)
        cases = [
            ("set_ocr_ui_configs", {"ui_configs": {"show_inflow_windows": True, "enable_ocr_ave_2": True}},
             "get_ocr_ui_configs", {"show_inflow_windows": True, "enable_ocr_ave_2": True,
                                    "show_lifetime_plots": False}),
            # Index 10 is a line feed in its first byte: the framing must not
            # take it for the end of a message.
            ("set_lifetime_info", DEMO_LIFETIME_INFO, "get_lifetime_info",
             dict(DEMO_LIFETIME_INFO, inflow_windows=STORED_INFLOW_WINDOWS)),
            ("set_lifetime_info", {"kcn": [200, 210], "stern_vollmer_parameters": {"front": {"k1": "0.5"}}},
             "get_lifetime_info", {"kcn": [200, 210], "o2_computation_method": "linear_relation",
                                   "inflow_windows": STORED_INFLOW_WINDOWS,
                                   "stern_vollmer_parameters": {"front": {"k1": "0.5", "kq": ""},
                                                                "back": {"k1": "", "kq": ""}}}),
            ("set_conc_info", DEMO_CONC_INFO, "get_conc_info", DEMO_CONC_INFO),
            ("set_conc_info", {"missing_data_handling_method": "interpolate_using_slope"}, "get_conc_info",
             {"missing_data_handling_method": "interpolate_using_slope",
              "steady_state_windows": DEMO_CONC_INFO["steady_state_windows"]}),
            ("set_meta_ocr_ui_configs", {"ui_configs": {"show_ocr_fc_ave_pts": True}},
             "get_meta_ocr_ui_configs", {"show_ocr_ave_pts": False, "show_ocr_fc_ave_pts": True}),
            ("meta_set_info", {"general_note": "pooled", "replicates": [{"name": "A", "experiments": [[1, 2]]}]},
             "meta_get_info", {"general_note": "pooled", "iaf_file_names": [], "exp_labels": [],
                               "replicates": [{"name": "A", "experiments": [[1, 2]]}]}),
        ]
        for setter, args, getter, expected in cases:
            with self.subTest(setter=setter, args=args):
                self.assertIsNone(getattr(self.engine, setter)(**args))
                got = getattr(self.engine, getter)()
                self.assertEqual({k: got[k] for k in expected}, expected)

    def test_plot_settings_replace_whole(self):
        plot = demo_plot(PlotID.OCR_AVE)
        self.engine.set_plot(PlotID.OCR_AVE, plot)
        self.assertEqual(self.engine.get_plot(PlotID.OCR_AVE), plot)
        self.engine.set_plot(PlotID.OCR_AVE, {"figure": plot["figure"]})
        self.assertEqual(self.engine.get_plot(PlotID.OCR_AVE)["axis"]["y_label"], "")

        combined = demo_plot(PlotID.OCR_AVE_AND_PSR_AVE)
        self.engine.set_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE, combined)
        self.assertEqual(self.engine.get_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE), combined)

    def test_plot_ids_match_the_requests_that_take_them(self):
        for id in range(0, 33):
            known = id in PlotID.__members__.values()
            single_ok = known and not is_combined(id)
            combined_ok = known and is_combined(id)
            with self.subTest(id=id):
                for get, ok, name in ((self.engine.get_plot, single_ok, "get plot"),
                                      (self.engine.get_combined_plot, combined_ok, "get combined plot")):
                    if ok:
                        self.assertIn("figure" if name == "get plot" else "top", get(id))
                    else:
                        with self.assertRaises(EngineSystemError) as cm:
                            get(id)
                        self.assertEqual(cm.exception.text, "%s: no plot id (%d) matched" % (name, id))
        self.assertEqual(sorted(COMBINED_PLOT_IDS), [16, 17, 18, 19, 28, 29, 30, 31])


class AnalysisTest(unittest.TestCase):
    """Loads, computes, renders and files on one analysed experiment."""

    @classmethod
    def setUpClass(cls):
        cls.engine = analysed_engine()
        cls.tmp = tempfile.TemporaryDirectory(prefix="qdp-client-test-")
        cls.dir = Path(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.engine.close()
        cls.tmp.cleanup()

    def test_loads_return_the_data_and_keep_it(self):
        with Engine() as engine:
            channels = engine.load_lifetime(LIFETIME_CSV)
            self.assertEqual(len(channels), 8)
            self.assertEqual({len(c) for c in channels}, {250})
            self.assertEqual(engine.get_lifetime(), {"path": LIFETIME_CSV.name, "channels": channels})

            conc = engine.load_concentration(str(CONC_CSV))
            with open(CONC_CSV, newline="") as f:
                rows = list(csv.reader(f))[1:]
            self.assertEqual(conc["times"], [int(r[0]) for r in rows])
            self.assertEqual(conc["channels"],
                             [[float(r[c]) if r[c] else None for r in rows] for c in range(1, 9)])
            self.assertEqual(engine.get_concentration(), dict(conc, path=CONC_CSV.name))

    def test_plot_render(self):
        self.engine.set_plot(PlotID.OCR_AVE, demo_plot(PlotID.OCR_AVE))
        render = self.engine.compute_plot(PlotID.OCR_AVE)
        self.assertEqual(render["x_label"], "Time (min)")
        self.assertEqual(len(render["channels"]), 2)  # the two donors' averages
        for line in render["channels"]:
            self.assertEqual(len(line), len(render["times"]))
        names = self.engine.get_replicate_groups_channel_selection_names(PlotID.OCR_AVE)
        self.assertEqual([(n["group_name"], n["selection_names"]) for n in names],
                         [("Donor A", ["Ch 2", "Ch 3", "Ch 4"]), ("Donor B", ["Ch 6", "Ch 7", "Ch 8"])])

    def test_combined_plot_render(self):
        id = PlotID.OCR_AVE_AND_PSR_AVE
        self.engine.set_combined_plot(id, demo_plot(id))
        render = self.engine.compute_combined_plot(id)
        self.assertEqual(set(render), {"top", "bottom"})
        self.assertEqual(render["top"]["y_label"], demo_plot(id)["top"]["axis"]["y_label"])
        self.assertEqual(len(render["bottom"]["channels"]), 2)

    def test_exports_and_loads_back(self):
        self.engine.set_plot(PlotID.OCR, demo_plot(PlotID.OCR))
        self.engine.compute_plot(PlotID.OCR)
        plot_path = self.dir / "ocr.xlsx"
        self.engine.export_plot_as_xlsx(PlotID.OCR, plot_path)
        self.assertEqual(sheet_names(plot_path), ["OCR", "OCRSS"])

        iaf = self.dir / "experiment.xlsx"
        self.engine.export_iaf(iaf, listing={"ocr_plot": True})
        self.assertIn("OCR", sheet_names(iaf))
        self.assertNotIn("Lifetime", sheet_names(iaf))
        self.engine.export_iaf(self.dir / "experiment.json")

        with Engine() as engine:
            engine.load_iaf(iaf)
            self.assertEqual(engine.get_exp_info(), self.engine.get_exp_info())
            self.assertEqual(engine.get_lifetime_info(), self.engine.get_lifetime_info())

            # A meta analysis of the same experiment twice.
            engine.meta_load_iaf(iaf)
            engine.meta_load_iaf(self.dir / "experiment.json")
            engine.meta_set_info(general_note="twice", exp_labels=["first", "second"],
                                 replicates=[{"name": "A", "experiments": [[1, 2], [1, 2]]}])
            self.assertEqual(engine.meta_compute_analysis(), {"ocr": True, "psr": True, "combined": True})
            engine.set_plot(PlotID.META_OCR_AVE, demo_plot(PlotID.META_OCR_AVE))
            self.assertEqual(len(engine.compute_plot(PlotID.META_OCR_AVE)["channels"]), 1)
            maf = self.dir / "meta.xlsx"
            engine.export_maf(maf, listing={"ocr_ave_plot": True})
            self.assertIn("MetaOCRAve", sheet_names(maf))
            engine.meta_export_iaf(1, self.dir / "second.xlsx")
            engine.meta_remove_iaf(0)
            self.assertEqual(engine.meta_get_info()["iaf_file_names"], ["experiment.json"])

        with Engine() as engine:
            engine.load_maf(maf)
            info = engine.meta_get_info()
            self.assertEqual(info["iaf_file_names"], ["experiment.xlsx", "experiment.json"])
            self.assertEqual(info["exp_labels"], ["first", "second"])
            engine.load_iaf(self.dir / "second.xlsx")
            self.assertEqual(engine.get_exp_info()["title"], DEMO_INFO["title"])

    def test_legacy_imports(self):
        with Engine() as engine:
            engine.load_eif(EXAMPLES / "experiment_info.xlsx")
            self.assertEqual(engine.get_exp_info()["title"], "Retina explants, leucine versus glucose")
            engine.load_qvrk(EXAMPLES / "legacy_profile.xlsx")
            self.assertEqual(engine.get_exp_info()["purpose"],
                             "Glucose-stimulated O\u2082 consumption of islets from two donors")


class ErrorTest(unittest.TestCase):
    """Failures raise with the engine's own text, and the session goes on."""

    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)
        self.engine.set_exp_info({"title": "kept"})

    def assertStillInStep(self):
        # A reply left unread (such as the probe's answer after a failed set
        # request) would be taken for the answer to this one.
        self.assertEqual(self.engine.get_exp_info()["title"], "kept")

    def test_system_errors(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-dir", "x.xlsx")
        cases = [
            (lambda e: e.request(2, '{"info": '), 2, "set exp info: unmarshal request: "),
            (lambda e: e.request(0), 0, "no message index (0) matched"),
            (lambda e: e.request(39, {}), 39, "no message index (39) matched"),
            (lambda e: e.compute_plot(PlotID.OCR_AND_PSR), 20, "compute plot: no plot id (16) matched"),
            (lambda e: e.compute_combined_plot(PlotID.OCR), 23, "compute combined plot: no plot id (5) matched"),
            (lambda e: e.export_plot_as_xlsx(32, missing), 24, "export plot as xlsx: no plot id (32) matched"),
            # Silent set requests: the failure arrives before the probe's answer.
            (lambda e: e.set_plot(PlotID.OCR_AND_PSR, {}), 18, "set plot: no plot id (16) matched"),
            (lambda e: e.set_combined_plot(PlotID.OCR, {}), 21, "set combined plot: no plot id (5) matched"),
            (lambda e: e.set_lifetime_info(kcn="220"), 9, "set lifetime info: unmarshal request: "),
            (lambda e: e.set_exp_info({"title": 42}), 2, "set exp info: unmarshal request: "),
            (lambda e: e.meta_set_info(exp_labels="x"), 28, "meta set info: unmarshal request: "),
        ]
        for call, index, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(EngineSystemError) as cm:
                    call(self.engine)
                self.assertEqual(cm.exception.index, index)
                self.assertTrue(cm.exception.text.startswith(text), cm.exception.text)
                self.assertEqual(str(cm.exception), cm.exception.text)
                self.assertStillInStep()

    def test_err_replies(self):
        missing = EXAMPLES / "no_such_file.csv"
        cases = [
            (lambda e: e.load_lifetime(missing), 7, "open file: %s: " % missing),
            (lambda e: e.load_concentration(missing), 13, "open file: %s: " % missing),
            (lambda e: e.compute_exp_info(), 4, 'Protocols: Front: Baseline: Duration: input "" is not numeric'),
            (lambda e: e.compute_ocr_analysis(), 11, "compute OCR analysis info: lifetime file name is empty"),
            (lambda e: e.compute_psr_analysis(), 17, "compute PSR analysis info: concentration file name is empty"),
            (lambda e: e.compute_plot(PlotID.OCR), 20, ""),
            (lambda e: e.meta_remove_iaf(0), 26, "index (0) ≥ number of experiments (0)"),
            (lambda e: e.meta_export_iaf(-1, missing), 27, "index (-1) < 0"),
            (lambda e: e.meta_compute_analysis(), 32, "number of experiments (0) < 1"),
            (lambda e: e.load_iaf(LIFETIME_CSV), 35, "extract profile from XLSX: "),
            (lambda e: e.meta_load_iaf(missing), 25, ""),
            (lambda e: e.load_maf(missing), 37, ""),
        ]
        for call, index, text in cases:
            with self.subTest(index=index, text=text):
                with self.assertRaises(EngineError) as cm:
                    call(self.engine)
                self.assertNotIsInstance(cm.exception, EngineSystemError)
                self.assertEqual(cm.exception.index, index)
                self.assertTrue(cm.exception.text, "an error without text")
                self.assertTrue(cm.exception.text.startswith(text), cm.exception.text)
                self.assertStillInStep()


class ProcessTest(unittest.TestCase):
    """The engine process: its exit status and a process that stops answering."""

    def test_close_returns_the_exit_status(self):
        with Engine() as engine:
            engine.get_exp_info()
        self.assertEqual(engine.close(), 0)
        with self.assertRaises(EngineError) as cm:
            engine.get_exp_info()
        self.assertEqual(cm.exception.text, "the engine was closed")

    def test_engine_that_stops_raises_instead_of_hanging(self):
        # Reads one request and exits without answering.
        engine = Engine(sys.executable, ["-c", "import sys; sys.stdin.buffer.readline(); sys.exit(3)"])
        with self.assertRaises(EngineError) as cm:
            engine.get_exp_info()
        self.assertEqual(cm.exception.index, 3)
        self.assertEqual(cm.exception.text, "the engine closed its output (exit status 3)")
        self.assertEqual(engine.close(), 3)

    def test_probe_answer_recognised_in_any_json_form(self):
        # An engine that spaces its JSON: the probe's answer is still told from
        # a failure, so a silent success neither raises nor waits forever.
        fake = (
            "import signal, sys\n"
            "signal.alarm(20)  # a client that waits for more fails rather than hangs\n"
            "i, o = sys.stdin.buffer, sys.stdout.buffer\n"
            "while len(head := i.read(2)) == 2:\n"
            "    i.readline()\n"
            "    if head == b'\\0\\0':\n"
            "        o.write(b'\\1\\0{\"err\": \"no message index (0) matched\"}\\n'); o.flush()\n"
        )
        with Engine(sys.executable, ["-c", fake]) as engine:
            self.assertIsNone(engine.set_exp_info({"title": "x"}))
            self.assertIsNone(engine.set_plot(PlotID.OCR, {}))


    def test_an_engine_that_says_nothing_is_stopped_after_the_timeout(self):
        engine = Engine(sys.executable, ["-c", "import time; time.sleep(60)"], timeout=0.3)
        started = time.monotonic()
        with self.assertRaises(EngineTimeout) as cm:
            engine.get_exp_info()
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(cm.exception.text, "the engine gave no answer within 0.3 s and was stopped")
        self.assertFalse(engine.alive)
        with self.assertRaises(EngineError) as cm:
            engine.get_exp_info()
        self.assertEqual(cm.exception.text, "the engine gave no answer within 0.3 s and was stopped")
        self.assertLess(engine.close(), 0)  # killed


class RelayTest(unittest.TestCase):
    """What a relay uses: raw exchanges, the payload check, one engine
    shared by threads."""

    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)

    def test_exchange_gives_the_reply_undecoded(self):
        engine = self.engine
        body = engine.check_payload(2, {"info": {"title": "relayed"}})
        self.assertEqual(engine.exchange(2, body), (2, b"{}"))  # a silent success
        index, raw = engine.exchange(3, b"{}")
        self.assertEqual((index, json.loads(raw)["info"]["title"]), (3, "relayed"))
        # A silent request that fails: the engine's own reply, the probe read past.
        index, raw = engine.exchange(18, engine.check_payload(18, {"id": 99, "plot": {}}))
        self.assertEqual(index, 1)
        self.assertTrue(json.loads(raw)["err"])
        index, raw = engine.exchange(20, b'{"id": 6}')  # no analysis yet: its own failure
        self.assertEqual(index, 20)
        self.assertTrue(json.loads(raw)["err"])
        self.assertEqual(engine.get_exp_info()["title"], "relayed")  # still in step

    def test_payload_check(self):
        engine = self.engine
        self.assertEqual(engine.check_payload(3, None), b"{}")
        self.assertEqual(engine.check_payload(7, {"path": "µ.csv"}), '{"path":"µ.csv"}'.encode())
        self.assertEqual(engine.check_payload(3, '{"x": 1}'), b'{"x": 1}')  # text goes as it is
        cases = [(UnknownKeyError, 2, {"infos": {}}), (UnknownKeyError, 18, {"id": 6, "plot": {"figur": {}}}),
                 (ValueError, 2, {"info": {"title": float("nan")}}), (ValueError, 2, '{"info":\n{}}'),
                 (TypeError, 2, [1, 2])]
        for error, index, payload in cases:
            with self.subTest(payload=payload):
                with self.assertRaises(error):
                    engine.check_payload(index, payload)

    def test_threads_share_one_engine(self):
        engine = self.engine
        engine.set_exp_info(DEMO_INFO)
        failures = []

        def work(k):
            try:
                for i in range(40):
                    if k % 2:
                        with self.assertRaises(EngineError):
                            engine.set_plot(99, {})
                    else:
                        engine.set_exp_info({"purpose": "thread %d %d" % (k, i)})
                    self.assertEqual(engine.get_exp_info()["title"], DEMO_INFO["title"])
            except BaseException as e:  # told to the main thread
                failures.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(engine.get_exp_info()["purpose"][:7], "thread ")

if __name__ == "__main__":
    unittest.main()
