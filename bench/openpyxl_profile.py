"""The reference for analysis_file_bench: openpyxl writes the same "Profile"
cells (the envelope cut into 5000-byte pieces down column A) and reads them
back. Each step runs in a process of its own so that its peak memory is its
own. Run with Debian's interpreter, which carries python3-openpyxl:

    /usr/bin/python3 bench/openpyxl_profile.py <scratch folder> iaf|maf
"""
import os
import resource
import subprocess
import sys
import time


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def step(folder, kind, what):
    import openpyxl

    text = open(os.path.join(folder, kind + ".json"), encoding="utf-8").read()
    path = os.path.join(folder, "openpyxl-" + kind + ".xlsx")
    if what == "export":
        before = rss_mib()
        t0 = time.perf_counter()
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Profile"
        for k in range(0, len(text), 5000):
            ws.cell(row=k // 5000 + 1, column=1, value=text[k:k + 5000])
        wb.save(path)
    else:
        text_len = len(text)
        del text
        before = rss_mib()
        t0 = time.perf_counter()
        wb = openpyxl.load_workbook(path)
        back = "".join(c.value for c in wb["Profile"]["A"])
        assert len(back) == text_len
    secs = time.perf_counter() - t0
    print("%-12s %8.3f s %9.1f MiB %9.1f MiB" % ("openpyxl-" + kind + "-" + what, secs, peak_mib(), peak_mib() - before))


if __name__ == "__main__":
    folder, kind = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        step(folder, kind, sys.argv[3])
    else:
        for what in ("export", "load"):
            subprocess.run([sys.executable, __file__, folder, kind, what], check=True)
