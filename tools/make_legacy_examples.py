#!/usr/bin/env python3
"""Writes the sample legacy workbooks of examples/ with openpyxl.

    /usr/bin/python3 tools/make_legacy_examples.py [examples]

legacy_profile.xlsx is a profile of the earlier software generation: its
"Profile" sheet holds the legacy JSON document in pieces down column A and its
"Raw Lifetime" sheet four hours of made-up lifetimes of the eight channels.
experiment_info.xlsx is an experiment-information workbook with its "Flow Log".
All values are invented; the numbers follow simple formulas so that the files
can be made again at will.
"""
import json
import math
import os
import sys

import openpyxl

PIECE = 5000  # bytes of JSON per cell, as the legacy writers cut it


def add_json_sheet(wb, text):
    ws = wb.create_sheet("Profile")
    data = text.encode("utf-8")
    row, start = 1, 0
    while start < len(data):
        end = min(start + PIECE, len(data))
        while end < len(data) and (data[end] & 0xC0) == 0x80:  # never cut a character
            end -= 1
        cell = ws.cell(row=row, column=1, value=data[start:end].decode("utf-8"))
        cell.data_type = "s"
        row, start = row + 1, end


def substance(name, label, duration, basis=False):
    return {"name": name, "plot_label": label, "duration": duration, "steady_state_basis": basis}


def plot(y_label, smoothing=""):
    return {
        "figure": {"width": "8", "height": "5", "dpi": "150"},
        "axes": {
            "axis": {"x_label": "Time (min)", "y_label": y_label, "x_limits": {"bottom": "", "top": ""},
                     "y_limits": {"bottom": "", "top": ""}, "axis_label_size": "", "tick_label_size": "9"},
            "header": {"size": "12"},
            "line": {"line_size": "1.5", "marker_size": "3",
                     "colors": ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                                "#7f7f7f"],
                     "visibilities": [True] * 8},
            "legend": {"show": True, "show_description": False, "label_size": "9", "wrap_width": "25"},
            "show_back_protocol": False, "x_shift": "0", "smoothing_amount": smoothing, "is_bc": False,
            "show_tissue_unit": True, "show_error_bar": True, "filtered": None,
        },
    }


def legacy_profile():
    protocol = {
        "baseline": substance("3 mM glucose", "G3", "60"),
        "tests": [substance("16.7 mM glucose", "G16.7", "90", True), substance("Oligomycin", "Oligo", "45")],
        "final": substance("KCN", "KCN", "30"),
        "o2_inflow": "21",
    }
    doc = {
        "about": {"file_type": "Quorvane Data Processor File", "version": "0.15",
                  "software": "Quorvane Data Processor", "software_version": "1.8.2"},
        "load_lifetime": {"file_name": "islets_run_07.csv"},
        "expinfo": {
            "purpose": "Glucose-stimulated O\u2082 consumption of islets from two donors",
            "protocols": {"front": protocol, "back": protocol},
            "groups": {"replicates": [{"name": "Donor A", "channels": [1, 2, 3]},
                                      {"name": "Donor B", "channels": [5, 6, 7]}],
                       "remove": {"name": "", "channels": []}, "pool_notissue_for_bc": True},
            "channels": [{"flow": "0.1", "tissue": "100_islets", "amount": "1.5"} for _ in range(8)],
            "kcn": {"front": 195, "back": 195},
            "inflow_windows": [{"start": "5", "end": "15"}, {"start": "225", "end": "235"}],
        },
        "ocr_graph": {"plot_configs": {
            "lifetime": plot("Lifetime (\u00b5s)"), "delta_lifetime": plot("\u0394 Lifetime (\u00b5s)"),
            "o2": plot("O\u2082 (%)"), "o2_ave": plot("O\u2082 (%)"),
            "ocr": plot("OCR (nmol/min/100 islets)", "3"), "ocr_ave": plot("OCR (nmol/min/100 islets)", "3"),
            "ocr_fc": plot("OCR fractional change"), "ocr_fc_ave": plot("OCR fractional change"),
        }},
    }
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def lifetime(minute, channel):
    """A made-up trace: a baseline, a drop after the glucose step, a rise at KCN."""
    base = 24.0 + 0.15 * channel
    if channel in (0, 4):  # channels without tissue stay flat
        return round(base + 0.02 * math.sin(minute / 7.0), 4)
    drop = 0.0
    if minute >= 60:
        drop += 1.2 * (1 - math.exp(-(minute - 60) / 12.0))
    if minute >= 195:
        drop -= 1.6 * (1 - math.exp(-(minute - 195) / 4.0))
    return round(base - 0.6 - drop + 0.03 * math.sin(minute / 5.0 + channel), 4)


def write_legacy_profile(path):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    add_json_sheet(wb, legacy_profile())
    ws = wb.create_sheet("Raw Lifetime")
    ws.append(["Time", "Minute"] + ["Ch %d" % (ch + 1) for ch in range(8)])
    for minute in range(240):
        ws.append(["%02d:%02d:00" % (minute // 60, minute % 60), minute] +
                  [lifetime(minute, ch) for ch in range(8)])
    wb.save(path)


def experiment_info():
    def table(side):
        return {
            "preq": {"initial_vol": "12", "purge_timestamp": "00:05", "tissue_timestamp": "00:20",
                     "flow_per_ch": "100", "ch_cnt": "4", "percent_vol_to_add": "10"},
            "substances": {
                "baseline": {"name": "3 mM glucose", "plot_label": "G3", "duration": "60"},
                "tests": [{"name": "Leucine" if side == "front" else "16.7 mM glucose",
                           "plot_label": "Leu" if side == "front" else "G16.7", "duration": "90",
                           "conc_inc": "10", "stock_conc": "200"}],
                "final": {"name": "KCN", "plot_label": "KCN", "duration": "30", "conc_inc": "3",
                          "stock_conc": "300"},
            },
        }
    doc = {
        "version": "2.1",
        "expinfo": {
            "metainfo": {
                "title": "Retina explants, leucine versus glucose",
                "date": "2024-03-14",
                "operators": "M. Example",
                "replicategroups": [
                    {"name": "Leucine", "channels": [False, True, True, True, False, False, False, False]},
                    {"name": "Glucose", "channels": [False, False, False, False, False, True, True, True]},
                ],
                "channels": [{"description": "ch %d" % (ch + 1), "amount": "0" if ch in (0, 4) else "1"}
                             for ch in range(8)],
                "fluidics_pkg": "standard",
                "tissue_chamber_size": "large",
            },
            "notes": {"tissue": "mouse retina", "plain": "made-up sample"},
        },
        "stirrer": {"front": {"rpm": "250"}, "back": {"rpm": "250"}},
        "fracol": {"ch_cnt": "8", "sampling_rate": "5", "collect_fractions": True, "fc_timestamp": "00:30",
                   "durations": ["5"] * 4,
                   "generate_fc_settings": {"first_inject_timestamp": "01:00",
                                            "baseline_collection_duration": "20",
                                            "custom_baseline_collection_duration": "", "flow_per_ch": "100",
                                            "advanced_settings": False,
                                            "fraction_collection_start_time_offset": "0",
                                            "row_count_during_baseline": "4", "buffer_travel_duration": "3",
                                            "custom_tissue_chamber_volume": ""}},
        "inject": {"front": table("front"), "back": table("back")},
    }
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def write_experiment_info(path):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    add_json_sheet(wb, experiment_info())
    log = wb.create_sheet("Flow Log")
    log.append(["Run started", "2024-03-14 09:12"])
    log.append(["Average all flow rates (uL/min)", 98.7])
    for ch in range(8):
        log.append(["Channel %d flow rate (uL/min)" % (ch + 1), round(97.5 + 0.4 * ch, 1)])
    log.append(["Flow Rate per Channel Average (uL/min)", 98.9])
    wb.save(path)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples")
    write_legacy_profile(os.path.join(folder, "legacy_profile.xlsx"))
    write_experiment_info(os.path.join(folder, "experiment_info.xlsx"))


if __name__ == "__main__":
    main()
