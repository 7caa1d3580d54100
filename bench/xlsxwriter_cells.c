/* Writes the cells of a dump made by xlsx_reference.py with Debian's
 * libxlsxwriter: the same sheets, numbers, texts, flags, bold rows and column
 * widths as the engine's workbook. Only the write is timed; the peak resident
 * memory is reset just before it.
 *
 *   xlsxwriter_cells <dump.txt> <out.xlsx> [label]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xlsxwriter.h>

/* The order matters: the write loop treats kinds from NUMBER upward as cells that may be bold, so
   a kind that is not a cell belongs before NUMBER. */
enum { SHEET, WIDTH, BOLD, NUMBER, TEXT, FLAG };
/* One parsed dump line. Rows and columns stay 1-based here and drop by one at the library calls;
   num carries a width, a number or a flag, and text owns a copy because getline reuses its buffer. */
typedef struct {
  int kind, row, col;
  double num;
  char* text;
} Entry;

/* The kernel reports kB, so 2048 comes back as 2.0. An unreadable file or an absent key gives 0. */
static double status_mib(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  double v = 0;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, key, strlen(key)) == 0) v = atof(line + strlen(key)) / 1024.0;
  if (f) fclose(f);
  return v;
}

/* Decodes in place: the write pointer never passes the read pointer, since an escape shrinks from
   two bytes to one. A backslash at the very end has nothing to escape and stays. */
static char* unescape(char* s) {
  char *r = s, *w = s;
  while (*r) {
    if (*r == '\\' && r[1]) {
      r++;
      *w++ = *r == 'n' ? '\n' : *r == 't' ? '\t' : *r;
      r++;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
  return s;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* in = fopen(argv[1], "r");
  if (!in) return 1;
  size_t n = 0, cap = 1 << 16;
  Entry* e = malloc(cap * sizeof *e);
  char* line = NULL;
  size_t len = 0;
  ssize_t got;
  while ((got = getline(&line, &len, in)) > 0) {
    if (line[got - 1] == '\n') line[--got] = 0;
    if (n == cap) e = realloc(e, (cap *= 2) * sizeof *e);
    Entry x = {0};
    char* f[4] = {0};
    int k = 0;
    /* Cuts at the first three tabs at most, so a fourth field keeps any later tab as part of its
       text. */
    for (char* p = line; k < 4;) {
      f[k++] = p;
      char* t = k < 4 ? strchr(p, '\t') : NULL;
      if (!t) break;
      *t = 0;
      p = t + 1;
    }
    switch (line[0]) {
      case 'S': x.kind = SHEET; x.text = strdup(f[1]); break;
      case 'W': x.kind = WIDTH; x.col = atoi(f[1]); x.num = strtod(f[2], NULL); break;
      case 'B': x.kind = BOLD; x.row = atoi(f[1]); break;
      case 'N': x.kind = NUMBER; x.row = atoi(f[1]); x.col = atoi(f[2]); x.num = strtod(f[3], NULL); break;
      case 'L': x.kind = FLAG; x.row = atoi(f[1]); x.col = atoi(f[2]); x.num = atoi(f[3]); break;
      case 'T': x.kind = TEXT; x.row = atoi(f[1]); x.col = atoi(f[2]); x.text = strdup(unescape(f[3])); break;
      /* Goes on to the next line without the append below, so an empty line or an unknown first
         letter leaves no entry. */
      default: continue;
    }
    e[n++] = x;
  }
  fclose(in);

  /* The parsed entries are already resident here, so the figure printed at the end is the growth
     during the write. */
  FILE* c = fopen("/proc/self/clear_refs", "w");
  if (c) fputs("5", c), fclose(c);
  const double before = status_mib("VmRSS:");
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);

  lxw_workbook* wb = workbook_new(argv[2]);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  /* Stays null until the first SHEET entry, so a dump has to open with an S line. */
  lxw_worksheet* ws = NULL;
  /* The bold rows of the current sheet (its B lines come before its cells). */
  unsigned char* boldRows = calloc(1048577, 1);
  for (size_t i = 0; i < n; i++) {
    Entry* x = &e[i];
    lxw_format* fmt = x->kind >= NUMBER && boldRows[x->row] ? bold : NULL;
    switch (x->kind) {
      case SHEET: ws = workbook_add_worksheet(wb, x->text); memset(boldRows, 0, 1048577); break;
      case WIDTH: worksheet_set_column(ws, x->col - 1, x->col - 1, x->num, NULL); break;
      case BOLD: boldRows[x->row] = 1; worksheet_set_row(ws, x->row - 1, LXW_DEF_ROW_HEIGHT, bold); break;
      case NUMBER: worksheet_write_number(ws, x->row - 1, x->col - 1, x->num, fmt); break;
      case TEXT: worksheet_write_string(ws, x->row - 1, x->col - 1, x->text, fmt); break;
      case FLAG: worksheet_write_boolean(ws, x->row - 1, x->col - 1, (int)x->num, fmt); break;
    }
  }
  /* Closing assembles and writes the file, so it must come before the second clock reading. */
  if (workbook_close(wb) != LXW_NO_ERROR) return 1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  printf("%-24s %8.3f s %9.1f MiB above start\n", argc > 3 ? argv[3] : "libxlsxwriter", secs,
         status_mib("VmHWM:") - before);
  return 0;
}
