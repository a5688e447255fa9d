/* One job through the library, for the instruction counts of bench/instructions:
 *   lib_job memory|stream METHOD encode|decode SOURCE DEST
 * memory codes the whole source in memory (tarnel_code_memory); stream reads and writes
 * through callbacks (tarnel_code_stream). One thread; the password "key" for the ciphers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarnel.h"

/* The callbacks here share one user pointer, main's files array: index 0 is the source, index 1
   the destination. A short fread can mean the end or an error, so ferror decides between -1 and
   the count, which is 0 at the end. */
static ptrdiff_t read_file(void* user, void* buffer, size_t capacity) {
  size_t got = fread(buffer, 1, capacity, ((FILE**)user)[0]);
  return ferror(((FILE**)user)[0]) ? -1 : (ptrdiff_t)got;
}
static int write_file(void* user, const void* data, size_t length) {
  return fwrite(data, 1, length, ((FILE**)user)[1]) == length ? 0 : 1;
}
static int rewind_file(void* user) {
  return fseek(((FILE**)user)[0], 0, SEEK_SET);
}
/* Seeks to the end to measure, then back to the saved position so the next read_file continues
   there: at 4096 of 10000 bytes it returns 10000 and leaves the position at 4096. */
static int64_t length_of(void* user) {
  FILE* file = ((FILE**)user)[0];
  long at = ftell(file);
  fseek(file, 0, SEEK_END);
  long end = ftell(file);
  fseek(file, at, SEEK_SET);
  return end;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: lib_job memory|stream METHOD encode|decode SOURCE DEST\n");
    return 1;
  }
  int method = tarnel_method_lookup(argv[2]);
  /* Any word other than "encode" selects decoding. */
  int direction = strcmp(argv[3], "encode") == 0 ? TARNEL_ENCODE : TARNEL_DECODE;
  FILE* files[2] = {fopen(argv[4], "rb"), fopen(argv[5], "wb")};
  if (!files[0] || !files[1]) return 1;
  tarnel_options options;
  tarnel_options_init(&options);
  options.threads = 1;
  options.password = "key";
  /* Counts the characters of "key" without its terminating zero. */
  options.password_length = 3;
  int status;
  if (strcmp(argv[1], "memory") == 0) {
    fseek(files[0], 0, SEEK_END);
    long size = ftell(files[0]);
    fseek(files[0], 0, SEEK_SET);
    /* malloc(0) may return NULL, which the next line would take for a failure, so an empty source
       gets one byte; its fread then returns 0, equal to size. */
    void* source = malloc(size ? (size_t)size : 1);
    if (!source || fread(source, 1, (size_t)size, files[0]) != (size_t)size) return 1;
    void* output = NULL;
    size_t output_length = 0;
    status = tarnel_code_memory(method, direction, source, (size_t)size, &output, &output_length,
                                &options);
    if (status == TARNEL_OK) fwrite(output, 1, output_length, files[1]);
    tarnel_free(output);
    free(source);
  } else {
    tarnel_stream stream;
    tarnel_stream_init(&stream);
    /* The array outlives the call, as both belong to main. */
    stream.user = files;
    stream.read = read_file;
    stream.write = write_file;
    stream.rewind = rewind_file;
    stream.length = length_of;
    status = tarnel_code_stream(method, direction, &stream, &options);
  }
  fclose(files[1]);
  if (status != TARNEL_OK) fprintf(stderr, "lib_job: %s\n", tarnel_last_error());
  return status == TARNEL_OK ? 0 : 1;
}
