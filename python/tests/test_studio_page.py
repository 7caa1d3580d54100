"""The studio's page in a real browser: headless Chromium driven by
Selenium (Debian's chromium, chromium-driver, python3-selenium), against
the studio's bridge and the real engine. Screenshots of each step go to
$QDP_STUDIO_SCREENSHOTS (ctest: the build folder's studio-screenshots).

Run with QDP_ENGINE naming the engine and PYTHONPATH holding the python
folder, as ctest does.
"""

import os
import shutil
import tempfile
import threading
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import support
from qdp_client import studio as S

WORK = None
STUDIO = None
BROWSER = None
SHOTS = None


def setUpModule():
    global WORK, STUDIO, BROWSER, SHOTS
    WORK = tempfile.mkdtemp(prefix="qdp-studio-page-test-")
    SHOTS = os.environ.get("QDP_STUDIO_SCREENSHOTS") or os.path.join(WORK, "screenshots")
    os.makedirs(SHOTS, exist_ok=True)
    workspace = os.path.join(WORK, "workspace")
    os.makedirs(workspace)
    shutil.copy(os.path.join(support.demo().files, "demo.json"), workspace)
    STUDIO = S.Studio(workspace, support.ENGINE, opened="demo.json")
    server = STUDIO.serve()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    BROWSER = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def tearDownModule():
    if BROWSER is not None:
        BROWSER.quit()
    if STUDIO is not None:
        STUDIO.server.shutdown()
        STUDIO.close()
    shutil.rmtree(WORK, ignore_errors=True)


def table_cells():
    """The texts of the page's table, read at once (the page replaces it as it redraws)."""
    return BROWSER.execute_script(
        "return [...document.querySelectorAll('#table tr')].map(r => [...r.cells].map(c => c.textContent))")


class PageTest(unittest.TestCase):
    def test_open_draw_and_edit_plot_6(self):
        BROWSER.get(STUDIO.url)
        wait = WebDriverWait(BROWSER, 30)
        wait.until(lambda b: len(table_cells()) > 1)
        self.assertTrue(BROWSER.find_element(By.ID, "title").text)
        cells = table_cells()
        self.assertTrue(cells[0][1].startswith("Donor A"), cells[0])
        self.assertEqual(cells[1][0], "G3")
        self.assertTrue(BROWSER.find_elements(By.CSS_SELECTOR, "#chart canvas"))
        BROWSER.save_screenshot(os.path.join(SHOTS, "01-plot-6.png"))
        before = cells[1][1]

        smoothing = BROWSER.find_element(By.ID, "smoothing")
        smoothing.clear()
        smoothing.send_keys("1")
        wait.until(lambda b: table_cells()[1][1] != before)
        self.assertEqual(table_cells()[1][1], "0.231")  # the engine's G3 mean at smoothing 1
        BROWSER.save_screenshot(os.path.join(SHOTS, "02-smoothing-1.png"))

        # A refused value is shown at its field; the last good picture stays.
        smoothing.clear()
        smoothing.send_keys("0")
        wait.until(lambda b: b.find_element(By.ID, "field-error").text)
        self.assertIn("Smoothing", BROWSER.find_element(By.ID, "field-error").text)
        self.assertEqual(table_cells()[1][1], "0.231")
        BROWSER.save_screenshot(os.path.join(SHOTS, "03-refused.png"))

        errors = [e for e in BROWSER.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
