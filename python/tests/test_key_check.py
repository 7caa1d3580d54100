"""The client's check of payload keys against the engine's schemas
(QDP_ENGINE names the engine binary).

A misspelt key is ignored by the engine, which then reports success; the
client refuses it before sending anything, naming the key's path. Keys are
matched the way the engine matches them, so that a key the engine takes is
never refused and one it ignores is never let through.
"""
import json
import os
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import qdp_client
from qdp_client import keys
from qdp_client.replay import session_lines
from qdp_client import Engine, PlotID, UnknownKeyError

ROOT = Path(__file__).resolve().parents[2]


class KeyCheckTest(unittest.TestCase):
    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)
        self.engine.set_exp_info({"title": "kept"})

    def test_unknown_keys_are_refused_with_their_path(self):
        out = os.path.join(tempfile.gettempdir(), "qdp-key-check-never-written.xlsx")
        cases = [
            (lambda e: e.request(9, {"o2_computation_methd": "stern_vollmer"}),
             'unknown key "o2_computation_methd" in set_lifetime_info payload'),
            (lambda e: e.set_exp_info({"protocols": {"front": {"baselin": {"duration": "5"}}}}),
             'unknown key "info.protocols.front.baselin" in set_exp_info payload'),
            (lambda e: e.set_exp_info({"channels": [{"flow": "1"}, {"flw": "2"}]}),
             'unknown key "info.channels[1].flw" in set_exp_info payload'),
            (lambda e: e.set_plot(PlotID.OCR_AVE, {"custom_ave_pts": {"windows": [{"lable": "x"}]}}),
             'unknown key "plot.custom_ave_pts.windows[0].lable" in set_plot payload'),
            (lambda e: e.set_combined_plot(PlotID.OCR_AND_PSR, {"top": {"figure": {"wdth": "9"}}}),
             'unknown key "plot.top.figure.wdth" in set_combined_plot payload'),
            (lambda e: e.meta_set_info(general_note="", replicates=[{"name": "A", "experiment": [[1]]}]),
             'unknown key "replicates[0].experiment" in meta_set_info payload'),
            (lambda e: e.export_iaf(out, {"ocr_plots": True}),
             'unknown key "listing.ocr_plots" in export_iaf payload'),
            (lambda e: e.request(3, {"info": {}}), 'unknown key "info" in get_exp_info payload'),
            (lambda e: e.request(20, {"id": 5, "ids": [6]}), 'unknown key "ids" in compute_plot payload'),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(UnknownKeyError) as cm:
                    call(self.engine)
                self.assertEqual(str(cm.exception), text)
                # Nothing was sent: the engine answers the next request in step
                # and holds what it held.
                self.assertEqual(self.engine.get_exp_info()["title"], "kept")
        self.assertFalse(os.path.exists(out))

    def test_keys_match_as_the_engine_matches_them(self):
        # Letter case and the two non-ASCII letters that fold onto ASCII
        # ones are taken, by the client and by the engine alike.
        self.engine.set_exp_info({"TiTlE": "folded"})
        self.assertEqual(self.engine.get_exp_info()["title"], "folded")
        self.engine.request(9, {"\u212aCN": [12, 34]})  # KELVIN SIGN
        self.engine.request(9, {"a\u017fsume_constant_inflow": True})  # LONG S
        info = self.engine.get_lifetime_info()
        self.assertEqual((info["kcn"], info["assume_constant_inflow"]), ([12, 34], True))

        # A look-alike that the engine does not fold: the client refuses it,
        # and unchecked the engine indeed ignores it.
        lookalike = "t\u0130tle"  # LATIN CAPITAL LETTER I WITH DOT ABOVE
        with self.assertRaises(UnknownKeyError):
            self.engine.set_exp_info({lookalike: "x"})
        with Engine(check_keys=False) as unchecked:
            unchecked.set_exp_info({"title": "kept"})
            unchecked.set_exp_info({lookalike: "x"})
            self.assertEqual(unchecked.get_exp_info()["title"], "kept")

    def test_switch_off_sends_unknown_keys_as_they_are(self):
        with Engine(check_keys=False) as unchecked:
            unchecked.set_lifetime_info(o2_computation_method="linear_relation")
            unchecked.request(9, {"o2_computation_methd": "stern_vollmer"})  # taken as a silent success
            self.assertEqual(unchecked.get_lifetime_info()["o2_computation_method"], "linear_relation")

    def test_demo_session_passes(self):
        checker = keys.key_checker()
        checked = 0
        for _, index, payload in session_lines(str(ROOT / "examples" / "demo_session.txt")):
            checker.check(index, json.loads(payload))
            checked += 1
        self.assertGreater(checked, 100)

    def test_missing_schemas_are_reported(self):
        with mock.patch.object(keys, "schema_folder", return_value=None):
            with self.assertRaises(FileNotFoundError) as cm:
                Engine()
            self.assertIn("check_keys=False", str(cm.exception))
            with Engine(check_keys=False) as unchecked:
                self.assertEqual(unchecked.get_exp_info()["title"], "")

    def test_client_tables_agree_with_the_schema_index(self):
        with open(Path(qdp_client.schema_folder()) / "index.json", encoding="utf-8") as f:
            messages = [m for m in json.load(f)["messages"] if m["index"] >= 2]
        self.assertEqual(qdp_client.REQUEST_NAMES, {m["index"]: m["name"] for m in messages})
        self.assertEqual(qdp_client.SILENT_ON_SUCCESS,
                         {m["index"] for m in messages if m["silent_on_success"]})

    def test_schemas_ship_in_the_package(self):
        self.assertEqual(Path(qdp_client.schema_folder()), ROOT / "python" / "qdp_client" / "schema")


if __name__ == "__main__":
    unittest.main()
