/* A host of psrl written in C: loads the library that lies beside this program (dlopen
 * on Linux, LoadLibraryW on Windows), finds GetPSR by name, collects the report with the
 * sizing loop of docs/integration.md, and prints each line without its CR LF.
 *
 * Usage: psrl_host [CODE_PAGE [DEFAULT_USER_ID]]   (defaults: 65001, 0)
 * Exit status: 0 after the report, 1 when the library cannot be loaded or GetPSR found,
 * 2 for bad arguments (then the library is not even loaded).
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* readlink */
#endif

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "psrl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

/* Loads the library from this program's own folder, never from a search path, and
 * returns GetPSR, or NULL after printing why. */
/* The system's own words for error `code`, without a line end. */
static const char* SystemText(unsigned long code) {
#if defined(_WIN32)
  static char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                (DWORD)code, 0, text, (DWORD)sizeof text, NULL);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    return "an error the system has no text for";
  }
  text[length] = '\0';
  return text;
#else
  return strerror((int)code);
#endif
}

static GetPSRFunction LoadGetPSR(void) {
#if defined(_WIN32)
  wchar_t path[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
  HMODULE library;
  FARPROC found;
  GetPSRFunction getPsr;
  if (length == 0 || length >= MAX_PATH) {
    fprintf(stderr, "psrl_host: cannot find this program's folder\n");
    return NULL;
  }
  while (length > 0 && path[length - 1] != L'\\') {
    --length;
  }
  wcscpy(path + length, L"psrl.dll");
  library = LoadLibraryW(path);
  if (library == NULL) {
    fprintf(stderr, "psrl_host: cannot load psrl.dll: %s\n", SystemText(GetLastError()));
    return NULL;
  }
  found = GetProcAddress(library, "GetPSR");
  if (found == NULL) {
    fprintf(stderr, "psrl_host: psrl.dll has no GetPSR\n");
    return NULL;
  }
  /* Through the generic function pointer type, which any function pointer converts to. */
  getPsr = (GetPSRFunction)(void (*)(void))found;
  return getPsr;
#else
  char path[4096 + 16];
  const ssize_t length = readlink("/proc/self/exe", path, 4096);
  ssize_t folderEnd = length;
  void* library;
  void* found;
  GetPSRFunction getPsr;
  if (length <= 0 || length >= 4096) {
    fprintf(stderr, "psrl_host: cannot find this program's folder\n");
    return NULL;
  }
  while (folderEnd > 0 && path[folderEnd - 1] != '/') {
    --folderEnd;
  }
  strcpy(path + folderEnd, "libpsrl.so");
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "psrl_host: cannot load libpsrl.so: %s\n", dlerror());
    return NULL;
  }
  found = dlsym(library, "GetPSR");
  if (found == NULL) {
    fprintf(stderr, "psrl_host: libpsrl.so has no GetPSR\n");
    return NULL;
  }
  /* POSIX guarantees that dlsym's result converts; ISO C has no cast for it. */
  memcpy(&getPsr, &found, sizeof getPsr);
  return getPsr;
#endif
}

/* The platform's last error, which every GetPSR call sets (psrl.h). */
static unsigned long LastError(void) {
#if defined(_WIN32)
  return (unsigned long)GetLastError();
#else
  return (unsigned long)errno;
#endif
}

/* What the last error after a call means, in words. */
static void PrintMeaning(unsigned long code) {
  switch (code) {
    case PSRL_OK:
      fprintf(stderr, "delivered, or nothing to report");
      break;
    case PSRL_REPORTING_OFF:
      fprintf(stderr, "reporting is switched off");
      break;
    case PSRL_STORE_BUSY:
      fprintf(stderr, "the store was busy; the next call reports");
      break;
    case PSRL_UNSUPPORTED_CODE_PAGE:
      fprintf(stderr, "the code page is not supported");
      break;
    default:
      /* The system's error: the store could not be read, locked or changed. */
      fprintf(stderr, "the store could not be read or changed: %s", SystemText(code));
      break;
  }
  fprintf(stderr, " (%lu)", code);
}

static const char kUsage[] = "usage: psrl_host [CODE_PAGE [DEFAULT_USER_ID]]\n";

/* Reads `text` as a whole decimal number from `minimum` to `maximum` into `value`, or
 * says what is wrong with it, naming `what`, and returns 0. */
static int ParseNumber(const char* what, const char* text, long long minimum, long long maximum,
                       long long* value) {
  const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
  char* end = NULL;
  errno = 0;
  *value = strtoll(text, &end, 10);
  /* strtoll would also take leading blanks. */
  if (*digits < '0' || *digits > '9' || *end != '\0' || errno == ERANGE || *value < minimum ||
      *value > maximum) {
    fprintf(stderr, "psrl_host: %s '%s' is not a whole number from %lld to %lld\n%s", what, text,
            minimum, maximum, kUsage);
    return 0;
  }
  return 1;
}

/* Prints the lines of `text` (`length` bytes, CR LF after each line) one per line. */
static int PrintLines(const char* text, int32_t length) {
  int lines = 0;
  int32_t start = 0;
  int32_t at;
  for (at = 0; at + 1 < length; ++at) {
    if (text[at] == '\r' && text[at + 1] == '\n') {
      fwrite(text + start, 1, (size_t)(at - start), stdout);
      fputc('\n', stdout);
      ++lines;
      start = at + 2;
    }
  }
  return lines;
}

int main(int argc, char** argv) {
  long long codePage = 65001;
  long long defaultUser = 0;
  GetPSRFunction getPsr;
  char* buffer = NULL;
  int32_t size;
  int32_t needed;
  int calls = 0;
  unsigned long lastError = 0;
  int lines = 0;
  long bytes = 0;
  if (argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 3) {
    fprintf(stderr, "psrl_host: too many arguments\n%s", kUsage);
    return 2;
  }
  if ((argc > 1 && !ParseNumber("CODE_PAGE", argv[1], 0, UINT32_MAX, &codePage)) ||
      (argc > 2 &&
       !ParseNumber("DEFAULT_USER_ID", argv[2], INT32_MIN, INT32_MAX, &defaultUser))) {
    return 2;
  }
  getPsr = LoadGetPSR();
  if (getPsr == NULL) {
    return 1;
  }

  /* 1. Measure: no buffer, so no line is delivered and no session is removed. */
  needed = getPsr(NULL, 0, NULL, (uint32_t)codePage, (int32_t)defaultUser);
  lastError = LastError();
  ++calls;
  size = needed;
  /* 2. Collect until nothing is left. Sessions that finish meanwhile may need more room:
   *    the result says how much, and the buffer grows to it. */
  while (needed > 0) {
    int32_t written = 0;
    if (needed > size || buffer == NULL) {
      char* larger = (char*)realloc(buffer, (size_t)(needed > size ? needed : size));
      if (larger == NULL) {
        fprintf(stderr, "psrl_host: out of memory\n");
        free(buffer);
        return 1;
      }
      buffer = larger;
      size = needed > size ? needed : size;
    }
    needed = getPsr(buffer, size, &written, (uint32_t)codePage, (int32_t)defaultUser);
    lastError = LastError(); /* right after the call: why it returned what it did */
    ++calls;
    /* The delivered sessions have left the store: keep these lines safe before anything
     * else (here they are only printed). */
    lines += PrintLines(buffer, written);
    bytes += written;
  }
  free(buffer);
  fflush(stdout);
  fprintf(stderr, "psrl_host: %d line%s, %ld byte%s, %d call%s of GetPSR; the last one: ", lines,
          lines == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s", calls, calls == 1 ? "" : "s");
  PrintMeaning(lastError);
  fprintf(stderr, "\n");
  return 0;
}
