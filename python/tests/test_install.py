"""The client installed with pip into a venv, offline, as the README tells:
`python3 -m venv --system-site-packages V` and `V/bin/pip install
--no-build-isolation --no-index` of a copy of python/ (pip builds in the
folder it is given; the checkout stays clean). Then the console scripts run
with PYTHONPATH and QDP_ENGINE removed and from a folder outside the
checkout: they import the installed package with its schemas, find the engine
on PATH, run without matplotlib when no pictures are asked for, say what is
missing when they are, say how to name an engine when there is none, and
draw when matplotlib is there.

Run with QDP_ENGINE naming the engine, as ctest does: its folder is put on
PATH for the commands, the variable itself is not passed on.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE = os.path.join(ROOT, "python")
EXAMPLE = os.path.join(ROOT, "examples", "experiment.toml")
ENGINE = os.path.abspath(os.environ.get("QDP_ENGINE", os.path.join(ROOT, "build", "bin", "qdp-engine")))
COMMANDS = ("qdp-analyse", "qdp-report", "qdp-preview", "qdp-replay")

WORK = None    # temp folder; the cwd of every command
VENV = None
NO_MATPLOTLIB = None   # a folder whose matplotlib fails to import as a missing one does


def clean_env(engine_on_path=True, pythonpath=None):
    """The environment of an installed command: no PYTHONPATH (unless given),
    no QDP_ENGINE, no pip settings of this machine; PATH without any folder
    holding a qdp-engine, then with the engine's folder first when asked."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "QDP_ENGINE") and not k.startswith("PIP_")}
    folders = [f for f in env.get("PATH", "").split(os.pathsep)
               if f and not os.path.exists(os.path.join(f, "qdp-engine"))]
    if engine_on_path:
        folders.insert(0, os.path.dirname(ENGINE))
    env["PATH"] = os.pathsep.join(folders)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    return env


def run(command, *args, **env_options):
    return subprocess.run([os.path.join(VENV, "bin", command), *args], capture_output=True, text=True, cwd=WORK,
                          env=clean_env(**env_options), timeout=600)


def setUpModule():
    global WORK, VENV, NO_MATPLOTLIB
    if not os.access(ENGINE, os.X_OK):
        raise RuntimeError("no engine at %s: set QDP_ENGINE" % ENGINE)
    WORK = tempfile.mkdtemp(prefix="qdp-install-test-")
    try:
        source = os.path.join(WORK, "source")
        shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
        VENV = os.path.join(WORK, "venv")
        env = clean_env()
        # Debian's pip, setuptools and wheel only: no configured wheel folder.
        env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
        for step in ([sys.executable, "-m", "venv", "--system-site-packages", VENV],
                     [os.path.join(VENV, "bin", "pip"), "install", "--no-build-isolation", "--no-index", source]):
            done = subprocess.run(step, capture_output=True, text=True, cwd=WORK, env=env, timeout=600)
            if done.returncode != 0:
                raise RuntimeError("%s failed (%d):\n%s%s" % (" ".join(step), done.returncode, done.stdout,
                                                             done.stderr))
        NO_MATPLOTLIB = os.path.join(WORK, "no-matplotlib")
        os.makedirs(os.path.join(NO_MATPLOTLIB, "matplotlib"))
        with open(os.path.join(NO_MATPLOTLIB, "matplotlib", "__init__.py"), "w", encoding="utf-8") as f:
            f.write("raise ModuleNotFoundError(\"No module named 'matplotlib'\", name=\"matplotlib\")\n")
    except BaseException:
        shutil.rmtree(WORK, ignore_errors=True)
        raise


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


def json_files(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, _, names in os.walk(folder) for n in names if n.endswith(".json"))


class InstalledTest(unittest.TestCase):

    def test_the_installed_package_is_imported_with_its_data(self):
        probe = ("import importlib.resources, qdp_client\n"
                 "print(qdp_client.__file__)\n"
                 "print(importlib.resources.files('qdp_client').joinpath('schema', 'index.json').is_file())\n")
        done = run("python", "-c", probe)
        self.assertEqual(done.returncode, 0, done.stderr)
        where, index_found = done.stdout.split()
        installed = os.path.dirname(where)
        self.assertTrue(installed.startswith(os.path.join(VENV, "lib")), where)
        self.assertEqual(index_found, "True")
        self.assertTrue(os.path.isfile(os.path.join(installed, "py.typed")))
        self.assertEqual(json_files(os.path.join(installed, "schema")),
                         json_files(os.path.join(SOURCE, "qdp_client", "schema")))

    def test_every_command_answers_help(self):
        for command in COMMANDS:
            with self.subTest(command):
                done = run(command, "--help")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("usage: %s" % command, done.stdout)

    def test_analysis_finds_the_engine_on_path_and_draws(self):
        out = os.path.join(WORK, "drawn")
        done = run("qdp-analyse", EXAMPLE, "--out", out, "--formats", "png", "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "result.json"), encoding="utf-8") as f:
            result = json.load(f)
        self.assertTrue(result["ok"], result)
        self.assertTrue(os.path.isfile(os.path.join(out, "summary.txt")))
        pngs = [n for n in os.listdir(os.path.join(out, "previews")) if n.endswith(".png")]
        self.assertIn("06-ocr-ave.png", pngs)
        with open(os.path.join(out, "previews", "06-ocr-ave.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_without_an_engine_the_message_tells_how_to_name_one(self):
        cases = [("qdp-analyse", EXAMPLE, "--out", os.path.join(WORK, "no-engine"), "--no-pictures"),
                 ("qdp-report", EXAMPLE, "--out", os.path.join(WORK, "no-engine-report")),
                 ("qdp-replay", os.path.join(ROOT, "examples", "demo_session.txt")),
                 ("qdp-preview", "--session", os.path.join(ROOT, "examples", "demo_session.txt"),
                  "--out", os.path.join(WORK, "no-engine-preview"))]
        for command, *args in cases:
            with self.subTest(command):
                done = run(command, *args, engine_on_path=False)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn("QDP_ENGINE", done.stderr)
                self.assertIn("--engine", done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertNotIn(VENV, done.stderr)
                self.assertNotIn("venv/lib", done.stderr)


class WithoutMatplotlibTest(unittest.TestCase):

    def run_bare(self, command, *args):
        return run(command, *args, pythonpath=NO_MATPLOTLIB)

    def test_the_pictures_are_all_that_needs_it(self):
        done = self.run_bare("python", "-c", "import qdp_client.analyse, qdp_client.report")
        self.assertEqual(done.returncode, 0, done.stderr)
        # The stand-in works: the module that draws cannot be imported.
        done = self.run_bare("python", "-c", "import qdp_client.preview")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("No module named 'matplotlib'", done.stderr)
        for command in ("qdp-analyse", "qdp-report", "qdp-replay"):
            with self.subTest(command):
                done = self.run_bare(command, "--help")
                self.assertEqual(done.returncode, 0, done.stderr)
        # The command that only draws says what to install, without a traceback.
        done = self.run_bare("qdp-preview", "--help")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("python3-matplotlib", done.stderr)
        self.assertNotIn("Traceback", done.stderr)

    def test_analysis_runs_without_pictures(self):
        out = os.path.join(WORK, "bare")
        done = self.run_bare("qdp-analyse", EXAMPLE, "--out", out, "--no-pictures")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(out, "summary.txt")))
        with open(os.path.join(out, "result.json"), encoding="utf-8") as f:
            self.assertTrue(json.load(f)["ok"])

    def test_asking_for_pictures_names_the_package_and_the_way_out(self):
        out = os.path.join(WORK, "asked")
        done = self.run_bare("qdp-analyse", EXAMPLE, "--out", out)
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("python3-matplotlib", done.stderr)
        self.assertIn("--no-pictures", done.stderr)
        self.assertFalse(os.path.exists(out), "nothing is written before the check")


if __name__ == "__main__":
    unittest.main()
