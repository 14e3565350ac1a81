/* psrl: report of finished game sessions for a host application.
 *
 * The library has one entry point. Each call reads the finished sessions from the
 * session store beside the library, writes one line per game and user into `buffer`
 * (converted into `codePage`), and deletes the sessions whose line was delivered.
 *
 * docs/integration.md is the host's guide: the line format and how to split it, the
 * buffer-sizing protocol, code pages, the calling convention (cdecl) for C, Python and
 * C#, where the library finds its files, and threads and processes.
 */
#ifndef PSRL_H
#define PSRL_H

#include <stdint.h>

/* The version of this header and of the library it comes with (docs/integration.md,
 * "Versions"): within a major version the export, the line format and the last-error
 * codes do not change. */
#define PSRL_VERSION_MAJOR 1
#define PSRL_VERSION_MINOR 0
#define PSRL_VERSION_PATCH 0
#define PSRL_VERSION "1.0.0"

#if defined(_WIN32)
#define PSRL_CALL __cdecl
#if defined(PSRL_BUILDING_LIBRARY)
#define PSRL_API __declspec(dllexport)
#else
#define PSRL_API __declspec(dllimport)
#endif
#else
#define PSRL_CALL
#if defined(PSRL_BUILDING_LIBRARY)
#define PSRL_API __attribute__((visibility("default")))
#else
#define PSRL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the report lines into `buffer` (at most `bufferSize` bytes, the last line
 * followed by one zero byte) and stores their byte count, without the zero byte,
 * through `written` when it is not null. Sessions whose user id is 0 are reported
 * under `defaultUserId`.
 *
 * Returns the number of bytes that the lines which did not fit would need, each with
 * its zero byte (at most 2147483647). Returns 0 (the last error, below, tells the cases
 * apart) when:
 *   - every line fit (`written` holds their byte count);
 *   - there was nothing to report: no session store, or no finished session;
 *   - reporting is switched off: UploadPSR in section [Ctrl] of psrl.ini beside the
 *     library reads as the integer 0 ("0", but also "yes", "true", "on" or any text
 *     without leading digits; a missing or empty value means on);
 *   - `codePage` is not supported: every line is dropped and its sessions stay;
 *   - the call could not get the store within 5 seconds (below), or cannot lock it at
 *     all (its folder is gone or unreadable); nothing is written or changed;
 *   - the store could not be changed (no permission, no room): a line is handed over
 *     only once its sessions are gone, so nothing is written and nothing changed.
 * A null `buffer` counts as a buffer of 0 bytes; any other `buffer` gets a zero first
 * byte even when `bufferSize` is 0. The delivered sessions are already deleted when the
 * call returns. Sizing loop, line grammar and the switch's values: docs/integration.md.
 *
 * Calls may come from several threads and processes at once: each call holds the store
 * exclusively while it works, and the others wait for it, at most 5 seconds each. A call
 * that could not get the store in that time returns 0, writes no line and changes
 * nothing; the next call reports. See docs/reliability.md. */
PSRL_API int32_t PSRL_CALL GetPSR(char* buffer, int32_t bufferSize, int32_t* written,
                                  uint32_t codePage, int32_t defaultUserId);

/* Why a call returned what it did. Every call sets the platform's last error, errno on
 * Linux and GetLastError() on Windows, to one of these before it returns:
 *   PSRL_OK                     every line was delivered, or there was nothing to report
 *                               (or lines that did not fit wait: the result tells)
 *   PSRL_REPORTING_OFF          UploadPSR in psrl.ini switched reporting off
 *   PSRL_STORE_BUSY             another report or writer held the store past the wait
 *   PSRL_UNSUPPORTED_CODE_PAGE  `codePage` could not convert the lines; they were dropped
 *                               and their sessions stay
 *   any other value             the store could not be changed: the system's own error
 *                               (EACCES, EROFS, ENOSPC...; ERROR_ACCESS_DENIED,
 *                               ERROR_DISK_FULL, ERROR_SHARING_VIOLATION...). Nothing was
 *                               delivered and the store is as it was.
 * A host that never looks is unaffected. */
#if defined(_WIN32)
#define PSRL_OK 0L                     /* ERROR_SUCCESS */
#define PSRL_REPORTING_OFF 1223L       /* ERROR_CANCELLED */
#define PSRL_STORE_BUSY 1460L          /* ERROR_TIMEOUT */
#define PSRL_UNSUPPORTED_CODE_PAGE 87L /* ERROR_INVALID_PARAMETER */
#else
#include <errno.h>
#define PSRL_OK 0
#define PSRL_REPORTING_OFF ECANCELED
#define PSRL_STORE_BUSY ETIMEDOUT
#define PSRL_UNSUPPORTED_CODE_PAGE EINVAL
#endif

/* The type of GetPSR, for hosts that look it up at run time. */
typedef int32_t(PSRL_CALL* GetPSRFunction)(char* buffer, int32_t bufferSize, int32_t* written,
                                           uint32_t codePage, int32_t defaultUserId);

#ifdef __cplusplus
}
#endif

#endif /* PSRL_H */
