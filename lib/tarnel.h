/* Tarnel: the coding library behind Zorvak, as a C library.
 *
 * Twenty entries in a fixed list: lossless compression, password and inversion ciphers and
 * plain-text encodings. Every method that can give its input back decodes its own output
 * exactly. A job codes one source into one output, from memory to memory, through the
 * caller's read and write callbacks, or from one file to another.
 *
 * Threads: every call is independent. Nothing a job needs is shared with another job, so any
 * number of jobs may run at once, each on its own thread; a callback runs on the thread that
 * called the library. The only per-thread state is the detail text of tarnel_last_error().
 *
 * Bad input: no function writes outside the buffers and structures it is given, none exits
 * the process, none writes to standard output or standard error, and no C++ exception
 * leaves the library. Malformed coded input gives TARNEL_MALFORMED_INPUT (or, for a decoder
 * that takes any input, some output), never a crash.
 *
 * ABI: every structure begins with a size_t struct_size, which the caller sets to sizeof the
 * structure it was compiled with (the *_init functions below do that). A library built with a
 * longer structure reads only the fields that size covers and takes the later ones as zero; a
 * structure the library fills is written no further than its struct_size, and fields the
 * library does not know are left as they were. Fields are only ever added at the end. Status
 * codes and method indices never change meaning.
 */
#ifndef TARNEL_H
#define TARNEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(TARNEL_BUILDING) && defined(__GNUC__)
#define TARNEL_API __attribute__((visibility("default")))
#else
#define TARNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------------------- */

/* The project's version (tests/lib/tarnel_api_test.cpp checks that they agree). */
#define TARNEL_VERSION_MAJOR 2
#define TARNEL_VERSION_MINOR 0
#define TARNEL_VERSION_PATCH 0
/* The version as one number: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define TARNEL_VERSION_NUMBER \
  (TARNEL_VERSION_MAJOR * 10000 + TARNEL_VERSION_MINOR * 100 + TARNEL_VERSION_PATCH)
#define TARNEL_VERSION_STRING "2.0.0"

/* The version of the library the program runs with, "MAJOR.MINOR.PATCH" (static storage). */
TARNEL_API const char* tarnel_version(void);
/* The same version as TARNEL_VERSION_NUMBER counts it. */
TARNEL_API unsigned tarnel_version_number(void);

/* ---- Status codes ----------------------------------------------------------------------- */

typedef enum tarnel_status {
  TARNEL_OK = 0,
  TARNEL_BAD_ARGUMENT = 1,       /* a null pointer, a bad direction, a bad struct_size... */
  TARNEL_UNKNOWN_METHOD = 2,     /* no method of that index or name (headings included) */
  TARNEL_NO_SUCH_DIRECTION = 3,  /* the method cannot code in that direction */
  TARNEL_PASSWORD_NEEDED = 4,    /* the method needs a password and none (or an empty one)
                                    was given for a source that is not empty */
  TARNEL_SOURCE_TOO_LONG = 5,    /* longer than the method's encoder can record */
  TARNEL_NEEDS_KNOWN_LENGTH = 6, /* kept for older callers; no job gives it now: a stream
                                    without rewind or length is spooled for such an encoder */
  TARNEL_MALFORMED_INPUT = 7,    /* the coded input is damaged or not of this method */
  TARNEL_OUT_OF_MEMORY = 8,
  TARNEL_OUTPUT_LIMIT = 9,   /* the output would pass the options' output_limit */
  TARNEL_READ_FAILED = 10,   /* the read callback failed, a source file could not be
                                read, or a source changed length while it was coded */
  TARNEL_WRITE_FAILED = 11,  /* the write callback failed or the output file could not
                                be written */
  TARNEL_FILE_REFUSED = 12,  /* a file job refused: no such source, a directory, no
                                method to be told from the name, an unsafe output... */
  TARNEL_FILE_EXISTS = 13,   /* the output file exists and TARNEL_FILE_OVERWRITE was not
                                given; nothing was touched */
  TARNEL_CANCELLED = 14,     /* the progress callback asked the job to end */
  TARNEL_INTERNAL_ERROR = 15 /* a fault inside the library (a bug: please report it) */
} tarnel_status;

/* A short English sentence for a status code, without a full stop ("malformed coded input").
 * Unknown codes give "unknown status". Static storage; never null. */
TARNEL_API const char* tarnel_status_text(int status);

/* The detail of the last call on this thread that failed: the library's own report (which
 * file, why, a codec's report on malformed input). Every coding call empties it when it
 * starts, so after a call that returned TARNEL_OK it is "". Valid until the next library call
 * on this thread; never null. Holds no password. */
TARNEL_API const char* tarnel_last_error(void);

/* ---- The method list -------------------------------------------------------------------- */

/* The list is the one both Zorvak programs show, in its order: entries 0..count-1. Some
 * entries are headings ("-- Compression --", is_heading set): they are shown as such so that
 * the indices are the programs' own, but they are not methods: they cannot code in either
 * direction, a job given one ends with TARNEL_UNKNOWN_METHOD, and tarnel_method_lookup never
 * returns one. */
TARNEL_API int tarnel_method_count(void);

typedef struct tarnel_method_info {
  size_t struct_size;      /* set by the caller: sizeof(tarnel_method_info) */
  const char* text;        /* the list's text ("LZSS", "-- Compression --"); static storage */
  const char* alias;       /* the short name ("lzss"); "" for headings; static storage */
  int is_heading;          /* 1 for a heading, which is not a method */
  int can_encode;          /* 1 when the method has an encoder */
  int can_decode;          /* 1 when it has a decoder */
  int irreversible;        /* 1 when it has no decoder because its coding loses information */
  int needs_password;      /* 1 for the password ciphers */
  int needs_known_length;  /* 1 when the encoder reads its source twice or needs its length
                              before the first byte: a stream must then have rewind and
                              length, and a file source must be a regular file */
  uint64_t longest_source; /* the longest source (bytes) the encoder can record; 0: no limit */
} tarnel_method_info;

/* Fills info for entry index. TARNEL_BAD_ARGUMENT for a null info or a struct_size smaller
 * than the structure's first release; TARNEL_UNKNOWN_METHOD for an index outside 0..count-1
 * (info is then left as it was). Writes at most info->struct_size bytes. */
TARNEL_API int tarnel_method_info_get(int index, tarnel_method_info* info);

/* The index of the method whose list text or alias is name, ignoring case ("LZSS", "lzss",
 * "rle 1" does not match, "rle1" does); -1 for a null name, an unknown one, or a heading. */
TARNEL_API int tarnel_method_lookup(const char* name);

/* ---- Options shared by every job -------------------------------------------------------- */

/* A job's direction. The functions take it as an int, so that any value a caller passes is
 * well defined to the library: others than these two give TARNEL_BAD_ARGUMENT. */
typedef enum tarnel_direction { TARNEL_ENCODE = 0, TARNEL_DECODE = 1 } tarnel_direction;

/* Called on the job's thread before the first byte, as the job reads and writes (about every
 * 64 KiB of movement) and once at the end: how far into the source the job is (a method that
 * reads its source twice counts its second pass from 0 again), bytes of output written so far,
 * and the source's whole length where it is known (else -1). A nonzero return ends the job
 * with TARNEL_CANCELLED (the answer to the last call, made once the job is done, is ignored).
 * It may start other jobs of the library, on this thread as well: each runs as a job of its
 * own, and the job that called back goes on with its bytes unchanged. */
typedef int (*tarnel_progress_fn)(void* user, uint64_t bytes_read, uint64_t bytes_written,
                                  int64_t total);

typedef struct tarnel_options {
  size_t struct_size; /* sizeof(tarnel_options); tarnel_options_init sets it */
  /* The password for the ciphers: password_length bytes, none of them zero (a zero byte gives
   * TARNEL_BAD_ARGUMENT). Ignored by the other methods. The library keeps no copy after the
   * call. */
  const void* password;
  size_t password_length;
  /* How many threads the job may use for its own work (the match finding of LZSS, LZARI and
   * LZHUF); 0 or 1 keep it on the calling thread. The output is the same bytes at every
   * count. Counts above 256 are taken as 256, and no more workers run than the cores the
   * process may use. On several threads such a job holds at most min(threads + 2, 24)
   * chunks of the source in flight: under 180 MiB in all on any count (the threads, their
   * stacks and every buffer counted), under 160 MiB on fewer than 15, whatever the source's
   * size. */
  int threads;
  /* The most bytes of output the job may give (for a file job, not counting a sealed file's
   * header); 0 for no limit. A job that would give more ends with TARNEL_OUTPUT_LIMIT, having
   * given no more than the limit: a damaged stream cannot make a decoder write on for ever. */
  uint64_t output_limit;
  tarnel_progress_fn progress; /* null: no progress and no way to cancel */
  void* progress_user;
} tarnel_options;

/* Every field zero (no password, one thread, no limit, no progress) and struct_size set. An
 * inline function, so that struct_size is the size this program was compiled with. */
static inline void tarnel_options_init(tarnel_options* options) {
  memset(options, 0, sizeof *options);
  options->struct_size = sizeof *options;
}

/* Wherever a function takes const tarnel_options*, null means the defaults above. A
 * struct_size smaller than the first release's structure gives TARNEL_BAD_ARGUMENT. */

/* ---- Memory to memory ------------------------------------------------------------------- */

/* Codes source_length bytes at source (source may be null when source_length is 0) with
 * method in direction. On TARNEL_OK, *output holds *output_length bytes allocated by the
 * library (release them with tarnel_free; an empty output is still a valid pointer). On any
 * other status *output is null and *output_length 0, and nothing is left allocated.
 * The output never passes options->output_limit when one is given; without one it is bounded
 * by memory (TARNEL_OUT_OF_MEMORY). The source is only read, never past source_length. */
TARNEL_API int tarnel_code_memory(int method, int direction, const void* source,
                                  size_t source_length, void** output, size_t* output_length,
                                  const tarnel_options* options);

/* Releases what the library allocated for the caller (tarnel_code_memory's output,
 * tarnel_file_result's output_name). Null is allowed. */
TARNEL_API void tarnel_free(void* pointer);

/* ---- Streams through callbacks ---------------------------------------------------------- */

typedef struct tarnel_stream {
  size_t struct_size; /* sizeof(tarnel_stream); tarnel_stream_init sets it */
  void* user;         /* handed to every callback */
  /* Reads up to capacity bytes into buffer: returns how many (0 only at the end of the
   * source), or a negative number when reading failed (TARNEL_READ_FAILED). Required. */
  ptrdiff_t (*read)(void* user, void* buffer, size_t capacity);
  /* Takes all length bytes: 0 when it did, nonzero when writing failed
   * (TARNEL_WRITE_FAILED). Required. */
  int (*write)(void* user, const void* data, size_t length);
  /* Optional: starts the source over at its first byte; 0 when it did. */
  int (*rewind)(void* user);
  /* Optional: the source's length in bytes, or a negative number when it is not known. */
  int64_t (*length)(void* user);
} tarnel_stream;

static inline void tarnel_stream_init(tarnel_stream* stream) {
  memset(stream, 0, sizeof *stream);
  stream->struct_size = sizeof *stream;
}

/* Codes the stream's source into its write callback. An encoder that needs a known length
 * (tarnel_method_info.needs_known_length), given a stream whose rewind or length is missing or
 * whose length gives a negative number, first reads the source to its end and keeps it (in
 * memory up to 8 MiB, then in an unnamed temporary file in $TMPDIR, else /tmp, which is gone
 * when the call returns); a failure of that file gives TARNEL_READ_FAILED. A source of known
 * length (length gives 0 or more) is read to that length and never further; one that ends
 * before it, or gives another length after a rewind, ends the job with TARNEL_READ_FAILED. A read is never asked for more than 64 KiB; an answer larger than the
 * capacity asked for is taken as a failure.
 * The callbacks are called on this thread only, never after the call returns; write is
 * called with at most 64 KiB at a time. On a failure or a cancel, what the write callback
 * already took stays with the caller: it is incomplete and should be discarded. */
TARNEL_API int tarnel_code_stream(int method, int direction, const tarnel_stream* stream,
                                  const tarnel_options* options);

/* ---- File to file ----------------------------------------------------------------------- */

/* Flags for tarnel_code_file. TARNEL_FILE_SEAL, when encoding, writes the sealed container:
 * a header with the method and the lengths and checksums of both sides, which a decode then
 * verifies (ignored when decoding). TARNEL_FILE_OVERWRITE consents to replacing an existing
 * output file. Other bits give TARNEL_BAD_ARGUMENT. */
#define TARNEL_FILE_SEAL 1u
#define TARNEL_FILE_OVERWRITE 2u

typedef struct tarnel_file_result {
  size_t struct_size; /* sizeof(tarnel_file_result); tarnel_file_result_init sets it */
  int method;         /* the method the job ran with (taken from the file when asked), -1 */
  int sealed;         /* 1 when a sealed file was written or a sealed source decoded */
  uint64_t bytes_in;  /* the whole source and output, headers included */
  uint64_t bytes_out;
  /* The output's path (the derived name when output was null), allocated by the library:
   * release with tarnel_free. Null when the job failed. */
  char* output_name;
} tarnel_file_result;

static inline void tarnel_file_result_init(tarnel_file_result* result) {
  memset(result, 0, sizeof *result);
  result->struct_size = sizeof *result;
  result->method = -1;
}

/* Codes the file source into the file output through Zorvak's file layer, with its checks:
 * the source must be a regular file that can be read (a directory, a device or a FIFO is
 * refused), the output must be a regular file or not exist, the output is written
 * under a temporary name beside its place and named only once it is whole, an existing file
 * of the output's name is replaced only with TARNEL_FILE_OVERWRITE (else TARNEL_FILE_EXISTS
 * and nothing is touched), and a failure or a cancel leaves no partial output and an old file
 * of that name as it was. The options' password is used only by the ciphers; without one a
 * cipher's job on a source that is not empty ends with TARNEL_PASSWORD_NEEDED.
 *   method  an index; or, when decoding, -1 to take it from a sealed header or from the
 *           source's suffix (".lzss"); a sealed source always decodes with its header's method.
 *   output  null: named after the source, the method's suffix (or the sealed suffix) added
 *           when encoding and taken off when decoding.
 * Paths are taken as they are ("-" is a file of that name, not standard input).
 * result may be null; when given, it is filled on every return (output_name only on
 * TARNEL_OK). */
TARNEL_API int tarnel_code_file(int method, int direction, const char* source, const char* output,
                                unsigned flags, const tarnel_options* options,
                                tarnel_file_result* result);

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_H */
