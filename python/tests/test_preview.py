"""Pictures and reports drawn from the real engine's renders.

The demo session is replayed once through the client (support.demo(), shared
with the other engine tests of the process); its renders (every plot of the
demo experiment and of its meta analysis) and the analysis files it saves are
what the tests draw. Run with QDP_ENGINE naming the engine and
PYTHONPATH holding the python folder, as ctest does.
"""
import copy
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np
from matplotlib.image import imread
from matplotlib.collections import PathCollection
from matplotlib.text import Text

import support
from qdp_client import marks, preview
from qdp_client.engine import Engine
from qdp_client import report as report_tool
from support import DEMO_SCRIPT as DEMO, ENGINE

RENDERS = {}  # plot id -> the last render of it in the demo session
WORK = None   # a scratch folder for the whole module
FILES = None  # the files the demo session saved


def setUpModule():
    global WORK, FILES
    WORK = tempfile.mkdtemp(prefix="qdp-preview-test-")
    FILES = support.demo().files
    RENDERS.update(support.demo().last)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def scratch():
    return tempfile.mkdtemp(dir=WORK)


def png_pixels(path):
    """The picture as 8-bit RGB rows."""
    return (imread(path)[:, :, :3] * 255).round().astype(np.uint8)


def svg_text(path):
    """All text the SVG shows (pictures keep their text as text)."""
    root = ET.parse(path).getroot()
    return "\n".join("".join(e.itertext()) for e in root.iter("{http://www.w3.org/2000/svg}text"))


def near(pixels, hex_color, tolerance=12):
    rgb = np.array([int(hex_color[i:i + 2], 16) for i in (1, 3, 5)])
    return int((np.abs(pixels.astype(int) - rgb).max(axis=2) <= tolerance).sum())


def pixel_size(width_in, height_in, dpi):
    return int(round(height_in * dpi)), int(round(width_in * dpi))


class DrawEveryKindTest(unittest.TestCase):
    # plot id: the pictures draw() must write for it
    CASES = {
        5: {("", "plot"), ("", "table")},                          # channels, steady-state table
        6: {("", "plot"), ("", "table"), ("", "bars"),             # group average with windows
            ("", "windows-table"), ("", "windows-bars")},
        13: {("", "plot")},                                        # PSR average: no table, no bars
        17: {("", "plot"), ("bottom", "table"), ("bottom", "bars")},  # combined averages
        20: {("", "plot"), ("", "table")},                         # meta channels
        21: {("", "plot"), ("", "table"), ("", "bars")},           # meta average
        29: {("", "plot"), ("bottom", "table"), ("bottom", "bars")},  # meta combined
    }

    def expected_size(self, render, part, kind):
        if kind == "plot" and preview.is_combined_render(render):
            top, bottom = render["top"], render["bottom"]
            return pixel_size(max(top["figure_width"], bottom["figure_width"]),
                              top["figure_height"] + bottom["figure_height"], top["figure_dpi"])
        half = render[part] if part else render
        if kind == "plot":
            return pixel_size(half["figure_width"], half["figure_height"], half["figure_dpi"])
        if kind.endswith("bars"):
            bars = half["grouped_bar_plot_render"] if kind == "bars" else half["custom_ave_pts_render"]["grouped_bar_plot_render"]
            return pixel_size(bars["figure_width"], bars["figure_height"], bars["figure_dpi"])
        return None  # tables: as high as their rows need

    def test_pictures_exist_at_render_size_and_show_something(self):
        for plot_id, kinds in self.CASES.items():
            with self.subTest(plot=plot_id):
                render = RENDERS[plot_id]
                pictures = preview.draw(render, os.path.join(scratch(), "p"))
                self.assertEqual({(p.part, p.kind) for p in pictures}, kinds)
                self.assertEqual(pictures[0].kind, "plot")
                for pic in pictures:
                    png, svg = pic.paths
                    self.assertTrue(png.endswith(".png") and os.path.getsize(png) > 0)
                    self.assertTrue(svg.endswith(".svg") and os.path.getsize(svg) > 0)
                    pixels = png_pixels(png)
                    size = self.expected_size(render, pic.part, pic.kind)
                    if size:
                        self.assertEqual(pixels.shape[:2], size, pic)
                    colours = len(np.unique(pixels.reshape(-1, 3), axis=0))
                    drawn = (pixels.min(axis=2) < 250).mean()
                    self.assertGreater(colours, 20, pic)
                    self.assertGreater(drawn, 0.02, pic)
                    root = ET.parse(svg).getroot()
                    self.assertTrue(root.tag.endswith("svg"))
                    self.assertGreater(len(svg_text(svg)), 0)

    def test_plot_svg_carries_labels_names_and_headers(self):
        for plot_id in (1, 6, 17, 21):
            with self.subTest(plot=plot_id):
                render = RENDERS[plot_id]
                halves = [render["top"], render["bottom"]] if preview.is_combined_render(render) else [render]
                text = svg_text(preview.draw_plot(render, os.path.join(scratch(), "p"), ("svg",))[0])
                for half in halves:
                    self.assertIn(half["y_label"], text)
                    for header in half["headers"]:
                        self.assertIn(header, text)
                    for name in half["wrapped_line_names"]:
                        for line in name.split("\n"):
                            self.assertIn(line, text)
                    self.assertIn("Smoothing:", text)  # the legend description
                self.assertIn(halves[-1]["x_label"], text)

    def test_fractional_figure_size_gives_whole_pixels(self):
        # 2.3 x 100 is 229.99999999999997 in floating point
        for width, height, dpi in ((6.37, 3.3, 96), (2.3, 2.3, 100), (4.1, 3.7, 300)):
            with self.subTest(size=(width, height, dpi)):
                render = copy.deepcopy(RENDERS[5])
                render.update(figure_width=width, figure_height=height, figure_dpi=dpi)
                png = preview.draw_plot(render, os.path.join(scratch(), "p"), ("png",))[0]
                self.assertEqual(png_pixels(png).shape[:2], pixel_size(width, height, dpi))


class LinesTest(unittest.TestCase):
    def test_hidden_and_empty_lines_are_not_drawn_nor_named(self):
        base = RENDERS[5]
        hidden = copy.deepcopy(base)
        hidden["visibilities"][1] = False          # Ch 2, orange
        hidden["channels"][2] = []                 # Ch 3, green: no data
        folder = scratch()
        shown_png, shown_svg = preview.draw_plot(base, os.path.join(folder, "shown"))
        hidden_png, hidden_svg = preview.draw_plot(hidden, os.path.join(folder, "hidden"))
        orange, green, red = base["colors"][1], base["colors"][2], base["colors"][3]
        self.assertGreater(near(png_pixels(shown_png), orange), 100)
        self.assertGreater(near(png_pixels(shown_png), green), 100)
        self.assertEqual(near(png_pixels(hidden_png), orange), 0)
        self.assertEqual(near(png_pixels(hidden_png), green), 0)
        self.assertGreater(near(png_pixels(hidden_png), red), 100)
        text = svg_text(hidden_svg)
        self.assertNotIn(base["wrapped_line_names"][1], text)
        self.assertNotIn(base["wrapped_line_names"][2], text)
        self.assertIn(base["wrapped_line_names"][3], text)
        self.assertIn(base["wrapped_line_names"][1], svg_text(shown_svg))

    def test_unreadable_colour_falls_back_to_the_default_cycle(self):
        render = copy.deepcopy(RENDERS[6])
        render["colors"] = ["not a colour", "#d62728"]
        png = png_pixels(preview.draw_plot(render, os.path.join(scratch(), "p"), ("png",))[0])
        self.assertGreater(near(png, preview.DEFAULT_COLORS[0]), 100)
        self.assertGreater(near(png, "#d62728"), 100)

    def test_limits_of_the_render_are_the_axes_limits(self):
        render = RENDERS[8]  # fractional change, x from -30 to 150
        ax = preview.plot_figure(render).axes[0]
        self.assertEqual(ax.get_xlim(), (render["x_limits"]["bottom"], render["x_limits"]["top"]))
        self.assertEqual(ax.get_ylim(), (render["y_limits"]["bottom"], render["y_limits"]["top"]))
        # the vertical protocol lines are drawn where the render puts them
        xs = sorted(line.get_xdata()[0] for line in ax.get_lines() if len(line.get_xdata()) == 2
                    and line.get_xdata()[0] == line.get_xdata()[1])
        self.assertEqual(xs, sorted(render["vlines"]))

    def test_combined_halves_share_the_time_range(self):
        for plot_id in (16, 17, 29):
            with self.subTest(plot=plot_id):
                render = RENDERS[plot_id]
                top, bottom = preview.combined_figure(render).axes
                self.assertEqual(top.get_xlim(), bottom.get_xlim())
                limits = render["top"]["x_limits"]
                if limits["bottom"] is not None:
                    self.assertEqual(top.get_xlim(), (limits["bottom"], limits["top"]))
                # the top half sits above the bottom half and hides its time labels
                self.assertGreater(top.get_position().y0, bottom.get_position().y1)
                self.assertFalse(any(t.get_visible() and t.get_text() for t in top.get_xticklabels()))
                self.assertEqual(top.get_ylim(), (render["top"]["y_limits"]["bottom"], render["top"]["y_limits"]["top"]))


def overlaps(a, b, slack=0.5):
    return a.x0 < b.x1 - slack and b.x0 < a.x1 - slack and a.y0 < b.y1 - slack and b.y0 < a.y1 - slack


class LayoutTest(unittest.TestCase):
    """Nothing cut off at the figure's edges, no legend on the data, no
    header on another."""

    def crowded(self):
        render = copy.deepcopy(RENDERS[6])
        render["headers"] = ["Baseline glucose", "Glucose 20", "Oligomycin", "FCCP", "KCN end"]
        render["header_x_positions"] = [-45, -40, 100, 104, 150]
        return render

    def long_legend(self):
        render = copy.deepcopy(RENDERS[20])   # 18 pooled channels with data
        render["legend_font_size"] = 14
        return render

    def figures(self):
        yield "channels", preview.plot_figure(RENDERS[5])
        yield "meta channels", preview.plot_figure(RENDERS[20])
        yield "long legend", preview.plot_figure(self.long_legend())
        yield "crowded headers", preview.plot_figure(self.crowded())
        yield "combined", preview.combined_figure(RENDERS[17])
        yield "meta combined", preview.combined_figure(RENDERS[28])
        yield "bars", preview.bars_figure(RENDERS[21]["grouped_bar_plot_render"])
        yield "window bars", preview.bars_figure(RENDERS[6]["custom_ave_pts_render"]["grouped_bar_plot_render"])

    def test_texts_inside_legends_beside_headers_apart(self):
        for name, fig in self.figures():
            with self.subTest(figure=name):
                fig.canvas.draw()
                renderer = fig.canvas.get_renderer()
                # everything drawn (ticks within the view, labels, legends,
                # headers) lies inside the figure
                drawn = fig.get_tightbbox(renderer)
                inside = fig.bbox_inches.padded(1.0 / fig.dpi)
                self.assertTrue(inside.x0 <= drawn.x0 and drawn.x1 <= inside.x1 and
                                inside.y0 <= drawn.y0 and drawn.y1 <= inside.y1, (drawn, fig.bbox_inches))
                self.assertGreater(len([t for t in fig.findobj(Text) if t.get_text().strip()]), 5)
                for ax in fig.axes:
                    legend = ax.get_legend()
                    if legend is not None:
                        for other in fig.axes:
                            self.assertFalse(overlaps(legend.get_window_extent(renderer),
                                                      other.get_window_extent(renderer)))
                    headers = [t for t in ax.texts if t.get_visible()]
                    boxes = [t.get_window_extent(renderer) for t in headers]
                    for i in range(len(boxes)):
                        for j in range(i + 1, len(boxes)):
                            self.assertFalse(overlaps(boxes[i], boxes[j]),
                                             (headers[i].get_text(), headers[j].get_text()))

    def test_headers_outside_the_shown_range_are_left_out(self):
        render = copy.deepcopy(RENDERS[5])
        render["x_limits"] = {"bottom": 0, "top": 100}
        render["headers"] = ["inside", "outside"]
        render["header_x_positions"] = [50, 180]
        fig = preview.plot_figure(render)
        self.assertEqual([t.get_text() for t in fig.axes[0].texts], ["inside"])


class BarsAndTablesTest(unittest.TestCase):
    def test_printed_values_follow_the_switch(self):
        bars = RENDERS[6]["grouped_bar_plot_render"]
        labels = [l for row in bars["labels"] for l in row if l]
        self.assertTrue(labels)
        for shown in (True, False):
            with self.subTest(display_bar_values=shown):
                changed = dict(bars, display_bar_values=shown)
                text = svg_text(preview.draw_bars(changed, os.path.join(scratch(), "b"), ("svg",))[0])
                for label in labels:
                    self.assertEqual(label in text.split("\n"), shown, label)

    def test_points_and_hidden_groups(self):
        bars = RENDERS[6]["grouped_bar_plot_render"]

        def points(ax):
            return sorted(v for c in ax.collections if isinstance(c, PathCollection)
                          for v in np.asarray(c.get_offsets())[:, 1])

        ax = preview.bars_figure(bars).axes[0]
        self.assertEqual(points(ax), sorted(v for g in bars["points"] for c in g for col in c for v in col))
        self.assertEqual([p.get_height() for p in ax.patches], bars["data"][0] + bars["data"][1])
        hidden = dict(bars, visibilities=[True, False], display_data_points=False)
        ax = preview.bars_figure(hidden).axes[0]
        self.assertEqual([p.get_height() for p in ax.patches], bars["data"][0])
        self.assertEqual(points(ax), [])

    def test_empty_bar_render_and_table_write_nothing(self):
        lifetime = RENDERS[1]
        folder = scratch()
        self.assertEqual(preview.draw_bars(lifetime["grouped_bar_plot_render"], os.path.join(folder, "b")), [])
        self.assertEqual(preview.draw_table(lifetime["ss_table"], os.path.join(folder, "t")), [])
        self.assertEqual(os.listdir(folder), [])

    def test_table_columns_are_the_headed_ones_at_their_widths(self):
        table = RENDERS[6]["ss_table"]
        headers, rows, anchors, widths = preview.table_cells(table)
        self.assertEqual(headers, table["headers"])
        self.assertEqual(len(rows), len(table["rows"]))
        for row, full in zip(rows, table["rows"]):
            self.assertEqual(row, full[:len(headers)])
            self.assertFalse(any(full[len(headers):]))
        png = preview.draw_table(table, os.path.join(scratch(), "t"), ("png",))[0]
        self.assertEqual(png_pixels(png).shape[1], sum(table["column_widths"][:len(headers)]) + 2)

    def test_long_headers_wrap_inside_their_columns(self):
        table = RENDERS[21]["ss_table"]  # meta group names list every pooled channel
        fig = preview.table_figure(table)
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        for t in fig.texts:
            box = t.get_window_extent(renderer)
            self.assertTrue(0 <= box.x0 and box.x1 <= fig.bbox.x1 and 0 <= box.y0, t.get_text())
        header = next(t.get_text() for t in fig.texts if t.get_text().startswith("Donor A"))
        self.assertGreater(header.count("\n"), 1)
        self.assertEqual(header.replace("\n", " "), table["headers"][1])


class ReplyTest(unittest.TestCase):
    def test_unwrap(self):
        render = RENDERS[5]
        self.assertIs(preview.unwrap({"err": "", "render": render}), render)
        self.assertIs(preview.unwrap(render), render)
        combined = RENDERS[16]
        self.assertIs(preview.unwrap({"err": "", "render": combined}), combined)
        with self.assertRaisesRegex(ValueError, "Figure: Width"):
            preview.unwrap({"err": 'Figure: Width: input "0" < 1', "render": None})


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.sections, self.errors, self.tables = [], {}, {}, 0
        self._section = None
        self._in_error = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section":
            self._section = int(attrs["id"].split("-")[1])
            self.sections[self._section] = []
        for key in ("src", "href"):
            if key in attrs and not attrs[key].startswith("#"):
                self.links.append(attrs[key])
                if self._section is not None and tag == "img":
                    self.sections[self._section].append(attrs[key])
        if tag == "table":
            self.tables += 1
        if tag == "p" and attrs.get("class") == "error" and self._section is not None:
            self._in_error = True

    def handle_endtag(self, tag):
        if tag == "section":
            self._section = None
        if tag == "p":
            self._in_error = False

    def handle_data(self, data):
        if self._in_error:
            self.errors[self._section] = self.errors.get(self._section, "") + data


def read_page(path):
    parser = Links()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    return parser


class ReportTest(unittest.TestCase):
    def assert_links_exist(self, folder, page):
        self.assertTrue(page.links)
        for link in page.links:
            self.assertFalse(os.path.isabs(link) or "://" in link, link)
            self.assertTrue(os.path.isfile(os.path.join(folder, link)), link)

    def test_demo_experiment_and_meta_analysis(self):
        cases = [("demo.xlsx", range(1, 20)), ("demo-meta.xlsx", range(20, 32))]
        for name, ids in cases:
            with self.subTest(file=name):
                folder = scratch()
                path, plots = report_tool.make_report(os.path.join(FILES, name), folder, ENGINE)
                page = read_page(path)
                self.assert_links_exist(folder, page)
                self.assertEqual(sorted(page.sections), list(ids))
                self.assertEqual(page.errors, {})
                for plot_id in ids:
                    self.assertTrue(page.sections[plot_id][0].endswith(".png"), plot_id)
                # every steady-state and window table is there as a table
                tables = 0
                for p in plots:
                    for half in ([p.render["top"], p.render["bottom"]] if "top" in p.render else [p.render]):
                        tables += preview.has_table(half["ss_table"])
                        tables += bool(half["custom_ave_pts_render"])
                self.assertEqual(page.tables, tables)
                self.assertGreater(tables, 5)
                # the notes of the marks, under the pictures they concern
                with open(path, encoding="utf-8") as f:
                    sections = {int(part.split('"', 1)[0]): part for part in f.read().split('<section id="plot-')[1:]}
                for plot_id in ids:
                    self.assertEqual(["padded by the KCN alignment" in sections[plot_id],
                                      "interpolated/extrapolated" in sections[plot_id]],
                                     [plot_id in (20, 21, 22, 23, 28, 29, 30, 31), plot_id in (11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 24, 25, 26, 27, 28, 29, 30, 31)], plot_id)

    def test_plots_that_fail_show_the_engine_text(self):
        with open(os.path.join(FILES, "demo.json"), encoding="utf-8") as f:
            iaf = json.load(f)
        iaf["data"]["ocr"]["plots"]["ocr"]["figure"]["width"] = "0"
        iaf["data"]["psr"]["conc"] = []
        folder = scratch()
        source = os.path.join(folder, "broken.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(iaf, f)
        path, _ = report_tool.make_report(source, os.path.join(folder, "report"), ENGINE)
        page = read_page(path)
        self.assert_links_exist(os.path.join(folder, "report"), page)
        self.assertEqual(page.errors[5], 'Figure: Width: input "0" < 1')
        self.assertEqual(sorted(page.errors), [5] + list(range(11, 20)))
        for plot_id in range(11, 20):
            self.assertIn("PSR analysis", page.errors[plot_id])
            self.assertEqual(page.sections[plot_id], [])
        for plot_id in (1, 2, 3, 4, 6, 7, 8, 9, 10):
            self.assertEqual(len(page.sections[plot_id]), 1 + bool(RENDERS[plot_id]["grouped_bar_plot_render"]["data"])
                             + bool(RENDERS[plot_id]["custom_ave_pts_render"]))

    def test_not_an_analysis_file(self):
        result = subprocess.run([sys.executable, "-m", "qdp_client", "report", DEMO,
                                 "--out", scratch(), "--engine", ENGINE], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("neither an individual analysis file", result.stderr)


class CommandTest(unittest.TestCase):
    def run_tool(self, *args):
        result = subprocess.run([sys.executable, "-m", "qdp_client.preview", *args,
                                 "--engine", ENGINE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_session_draws_every_plot_reply(self):
        folder = scratch()
        self.run_tool("--session", DEMO, "--out", folder)
        plot_ids = []
        with open(DEMO, encoding="utf-8") as f:
            for line in f:
                if line.startswith(("20 ", "23 ")):
                    plot_ids.append(json.loads(line[3:])["id"])
        pngs = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
        plots = [n for n in pngs if not n.endswith(("-table.png", "-bars.png"))]
        # one picture per compute reply that holds a render: the session's
        # one failing compute (plot 5 with width 0) draws nothing
        self.assertEqual(len(plots), len(plot_ids) - 1)
        self.assertEqual(sorted({int(n[:2]) for n in plots}), sorted(set(plot_ids)))
        self.assertIn("17-ocr-ave-and-psr-ave.png", plots)
        self.assertIn("17-ocr-ave-and-psr-ave-bottom-bars.png", pngs)
        for name in plots:
            self.assertTrue(os.path.isfile(os.path.join(folder, name[:-4] + ".svg")))
        self.assertTrue(os.path.isfile(os.path.join(folder, "files", "demo.xlsx")))

    def test_render_files_and_replies(self):
        folder = scratch()
        reply = os.path.join(folder, "ocr-reply.json")
        bare = os.path.join(folder, "combined.json")
        with open(reply, "w", encoding="utf-8") as f:
            json.dump({"err": "", "render": RENDERS[6]}, f)
        with open(bare, "w", encoding="utf-8") as f:
            json.dump(RENDERS[16], f)
        out = os.path.join(folder, "out")
        self.run_tool(reply, bare, "--out", out, "--format", "png")
        self.assertEqual(sorted(os.listdir(out)), [
            "combined-bottom-table.png", "combined.png", "ocr-reply-bars.png", "ocr-reply-table.png",
            "ocr-reply-windows-bars.png", "ocr-reply-windows-table.png", "ocr-reply.png"])


class MarksTest(unittest.TestCase):
    """The marks of points that are not measurements, read from the engine
    for the demo: they fall on the engine's own copies and fills."""

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine(ENGINE)
        cls.addClassCleanup(cls.engine.close)

    def compute(self, plot_id, **changes):
        settings = self.engine.get_plot(plot_id)
        settings.update(changes)
        self.engine.set_plot(plot_id, settings)
        return self.engine.compute_plot(plot_id), settings

    def test_meta_padding_is_the_engine_copies(self):
        self.engine.load_maf(os.path.join(FILES, "demo-meta.xlsx"))
        self.engine.meta_compute_analysis()
        sources = marks.meta_sources(self.engine)
        # day: (copies of the first value, copies of the last), on every channel
        days = {1: (17, 3), 2: (27, 3), 3: (0, 0)}
        self.assertEqual(sources.length, 270)
        self.assertEqual({8 * (day - 1) + c: pad for day, pad in days.items() for c in range(8) if pad != (0, 0)},
                         sources.padding)
        render, settings = self.compute(20, smoothing_amount="1")
        lines = marks.render_marks(20, render, settings, sources)
        drawn = 0
        for i, values in enumerate(render["channels"]):
            if not values:
                continue
            drawn += 1
            front, end = days[i // 8 + 1]
            first, last = values[front], values[-1 - end]
            self.assertEqual(values[:front + 1], [first] * (front + 1), render["line_names"][i])
            self.assertEqual(values[len(values) - end - 1:], [last] * (end + 1), render["line_names"][i])
            self.assertNotEqual(values[front + 1], first)
            self.assertNotEqual(values[-2 - end], last)
            mask = lines.masks[i] or (False,) * 270
            self.assertEqual([j for j, f in enumerate(mask) if f], list(range(front)) + list(range(270 - end, 270)))
        self.assertEqual(drawn, 18)
        # an average is marked wherever one of its channels is padded: days 1
        # and 2 at the front (day 2 the longer), and at the end
        render, settings = self.compute(21, smoothing_amount="1")
        for mask in marks.render_marks(21, render, settings, sources).masks:
            self.assertEqual([j for j, f in enumerate(mask) if f], list(range(27)) + [267, 268, 269])

    def test_filled_concentrations_are_where_the_engine_put_its_fills(self):
        self.engine.load_iaf(os.path.join(FILES, "demo.json"))
        self.engine.compute_exp_info()
        self.engine.compute_psr_analysis()
        sources = marks.experiment_sources(self.engine)
        self.assertEqual(sources.filled, {2: {35}, 3: {250}, 6: {150}})
        render, settings = self.compute(11, smoothing_amount="1")
        self.assertEqual(settings["x_shift"], "-90")
        lines = marks.render_marks(11, render, settings, sources)
        marked = {c: [j for j, f in enumerate(mask) if f] for c, mask in enumerate(lines.masks) if mask}
        self.assertEqual(marked, {2: [7], 3: [50], 6: [30]})
        times, conc = render["times"], render["channels"]
        self.assertEqual([times[7], times[50], times[30]], [35 - 90, 250 - 90, 150 - 90])
        # the engine's fills (methods, section 10): interpolated between the
        # neighbours, extrapolated from the two before at the end
        self.assertAlmostEqual(conc[2][7], 0.4684, places=4)
        self.assertAlmostEqual(conc[6][30], (conc[6][29] + conc[6][31]) / 2, places=12)
        self.assertAlmostEqual(conc[3][50], 0.192, places=4)

    def test_drawn_pictures_grey_and_hollow_the_marked_points(self):
        # the demo's meta plots, drawn with the marks the engine gives
        self.engine.load_maf(os.path.join(FILES, "demo-meta.xlsx"))
        self.engine.meta_compute_analysis()
        sources = marks.meta_sources(self.engine)
        render = self.engine.compute_combined_plot(29)
        found = marks.render_marks(29, render, self.engine.get_combined_plot(29), sources)
        fig = preview.combined_figure(render, found)
        top, bottom = fig.axes
        hollow = [l for l in top.get_lines() if l.get_markerfacecolor() == "white"]
        self.assertEqual(sorted(x for l in hollow for x in l.get_xdata()), [35 - 90, 150 - 90, 250 - 90])
        grey = [l for l in bottom.get_lines() if l.get_color() == preview.MARK_GREY]
        self.assertEqual(sum(len(l.get_xdata()) for l in grey), sum(map(sum, found["bottom"].masks)))
        self.assertEqual(min(x for l in grey for x in l.get_xdata()), render["bottom"]["times"][0])
        texts = [t.get_text() for ax in fig.axes for t in ax.get_legend().get_texts()]
        self.assertIn(found["top"].legend_note(), texts)
        self.assertIn(found["bottom"].legend_note(), texts)


if __name__ == "__main__":
    unittest.main()
