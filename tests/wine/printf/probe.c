/* Runs printf rows through msvcrt.dll's own _vsnprintf and _vsnwprintf
   (looked up by name, so no runtime's printf stands in) and prints what
   each wrote. Input, one row a line: the format's bytes in hex, then its
   argument words: w:XXXXXXXX a word, s:HEX a narrow string's bytes, S:HEX
   a wide string's UTF-16LE bytes, n a pointer to an int for %n. Output,
   one line a row: count, bytes in hex and the %n int, narrow then wide. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int(__cdecl *narrow_fn)(char *, size_t, const char *, char *);
typedef int(__cdecl *wide_fn)(wchar_t *, size_t, const wchar_t *, char *);

static unsigned char *unhex(const char *text, size_t *size) {
  size_t n = strlen(text) / 2;
  unsigned char *bytes = calloc(n + 4, 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    sscanf(text + 2 * i, "%2x", &v);
    bytes[i] = (unsigned char)v;
  }
  *size = n;
  return bytes;
}

static void print_hex(const unsigned char *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) fprintf(stdout, "%02x", bytes[i]);
  if (!size) fputs("-", stdout);
}

int main(void) {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  narrow_fn narrow = (narrow_fn)GetProcAddress(crt, "_vsnprintf");
  wide_fn wide = (wide_fn)GetProcAddress(crt, "_vsnwprintf");
  static char line[1 << 16];
  static char out[1 << 16];
  static wchar_t wout[1 << 15];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    unsigned words[64];
    int count = 0, counted = 0x7fffffff;
    int *count_at = &counted;
    char *save;
    char *token = strtok_r(line, "\t ", &save);
    size_t format_size;
    unsigned char *format = unhex(token, &format_size);
    wchar_t *wformat = calloc(format_size + 1, sizeof(wchar_t));
    for (size_t i = 0; i < format_size; ++i) wformat[i] = format[i];
    while ((token = strtok_r(NULL, "\t ", &save)) && count < 64) {
      size_t size;
      if (token[0] == 'w') words[count++] = (unsigned)strtoul(token + 2, NULL, 16);
      else if (token[0] == 'n') words[count++] = (unsigned)(size_t)count_at;
      else words[count++] = (unsigned)(size_t)unhex(token + 2, &size);
    }
    for (int pass = 0; pass < 2; ++pass) {
      counted = 0x7fffffff;
      int r;
      if (pass == 0) {
        memset(out, 0, sizeof out);
        r = narrow(out, sizeof out - 1, (const char *)format, (char *)words);
        fprintf(stdout, "%d\t", r);
        print_hex((unsigned char *)out, r >= 0 ? (size_t)r : strlen(out));
      } else {
        memset(wout, 0, sizeof wout);
        r = wide(wout, sizeof wout / 2 - 1, wformat, (char *)words);
        fprintf(stdout, "\t%d\t", r);
        print_hex((unsigned char *)wout, r >= 0 ? (size_t)r * 2 : wcslen(wout) * 2);
      }
      fprintf(stdout, "\t%d", counted);
    }
    fputs("\n", stdout);
    fflush(stdout);
  }
  return 0;
}
