"""Reference writers for the workbook benchmarks: the same cells as a workbook
the engine wrote, written again by openpyxl, or dumped for the libxlsxwriter
bench program.

  xlsx_reference.py cells <workbook>               count the cells
  xlsx_reference.py openpyxl <workbook> <out.xlsx>  write them with openpyxl
  xlsx_reference.py dump <workbook> <out.txt>        one line per cell, for C

The cells are read straight from the engine's sheet XML (inline texts,
numbers as shortest decimal text, flags), with each sheet's column widths
and bold rows. Only the write is timed; the peak resident memory is reset
just before it, so "above start" is the write's own.
"""
import html
import re
import sys
import time
import zipfile

ROW = re.compile(rb'<row r="(\d+)"( s="1")?[^>]*>(.*?)</row>', re.S)
CELL = re.compile(rb'<c r="([A-Z]+)\d+"(?: s="\d+")?(?: t="(\w+)")?>(?:<v>([^<]*)</v>|<is><t[^>]*>(.*?)</t></is>)</c>', re.S)
COL = re.compile(rb'<col min="(\d+)" max="\d+" width="([^"]+)"')
SHEET = re.compile(rb'<sheet name="([^"]*)"')
ESCAPE = re.compile(r'_x([0-9A-Fa-f]{4})_')


def colnum(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ch - 64
    return n


def text(raw):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), html.unescape(raw.decode()))


def extract(path):
    """[(name, widths {col: width}, bold rows, cells [(row, col, value)])]"""
    sheets = []
    with zipfile.ZipFile(path) as z:
        names = [html.unescape(n.decode()) for n in SHEET.findall(z.read("xl/workbook.xml"))]
        for i, name in enumerate(names, 1):
            xml = z.read(f"xl/worksheets/sheet{i}.xml")
            widths = {int(c): float(w) for c, w in COL.findall(xml)}
            bold, cells = [], []
            for r, style, body in ROW.findall(xml):
                r = int(r)
                if style:
                    bold.append(r)
                for letters, kind, v, t in CELL.findall(body):
                    c = colnum(letters)
                    if kind == b"inlineStr":
                        value = text(t)
                    elif kind == b"b":
                        value = v == b"1"
                    elif kind == b"e":
                        value = v.decode()
                    elif b"." in v:
                        value = float(v)
                    else:
                        value = int(v)
                    cells.append((r, c, value))
            sheets.append((name, widths, bold, cells))
    return sheets


def status_mib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return 0


def write_openpyxl(sheets, out):
    import openpyxl
    from openpyxl.styles import Font
    from openpyxl.utils import get_column_letter

    wb = openpyxl.Workbook()
    bold_font = Font(bold=True)
    for name, widths, bold, cells in sheets:
        ws = wb.create_sheet(name)
        bold_rows = set(bold)
        for r, c, v in cells:
            cell = ws.cell(row=r, column=c, value=v)
            if r in bold_rows:
                cell.font = bold_font
        for c, w in widths.items():
            ws.column_dimensions[get_column_letter(c)].width = w
    del wb["Sheet"]
    wb.save(out)


def dump(sheets, out):
    with open(out, "w", encoding="utf-8") as f:
        for name, widths, bold, cells in sheets:
            f.write(f"S\t{name}\n")
            for c, w in widths.items():
                f.write(f"W\t{c}\t{w!r}\n")
            for r in bold:
                f.write(f"B\t{r}\n")
            for r, c, v in cells:
                if isinstance(v, bool):
                    f.write(f"L\t{r}\t{c}\t{int(v)}\n")
                elif isinstance(v, (int, float)):
                    f.write(f"N\t{r}\t{c}\t{v!r}\n")
                else:
                    f.write(f"T\t{r}\t{c}\t" + v.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t") + "\n")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    sheets = extract(path)
    if mode == "cells":
        print(sum(len(s[3]) for s in sheets), "cells in", len(sheets), "sheets")
    elif mode == "dump":
        dump(sheets, sys.argv[3])
    elif mode == "openpyxl":
        label = sys.argv[4] if len(sys.argv) > 4 else "openpyxl"
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status_mib("VmRSS:")
        t0 = time.perf_counter()
        write_openpyxl(sheets, sys.argv[3])
        secs = time.perf_counter() - t0
        print(f"{label:<24} {secs:8.3f} s {status_mib('VmHWM:') - before:9.1f} MiB above start")


if __name__ == "__main__":
    main()
