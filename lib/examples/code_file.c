/* code_file: codes one file into another with Tarnel.
 *
 *   code_file list                                   the methods, one a line
 *   code_file encode|decode METHOD SOURCE OUTPUT [PASSWORD]
 *
 * METHOD is a list text or alias ("LZSS", "lzss"); decoding takes "-" to use the method the
 * source names (its sealed header or its suffix). An existing OUTPUT is replaced.
 *
 * Build: cc code_file.c $(pkg-config --cflags --libs tarnel) -o code_file
 */
#include <stdio.h>
#include <string.h>
#include <tarnel.h>

static int list_methods(void) {
  int count = tarnel_method_count();
  for (int i = 0; i < count; ++i) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    if (tarnel_method_info_get(i, &info) != TARNEL_OK) return 1;
    if (info.is_heading) continue; /* "-- Compression --" and the like */
    printf("%s %s%s%s %s\n", info.alias, info.can_encode ? "e" : "-", info.can_decode ? "d" : "-",
           info.needs_password ? "p" : "-", info.text);
  }
  return 0;
}

/* Shows how far the job is, on one line of standard error. */
static int show_progress(void* user, uint64_t read, uint64_t written, int64_t total) {
  (void)user;
  if (total > 0)
    fprintf(stderr, "\r%3d%%", (int)(read * 100 / (uint64_t)total));
  else
    fprintf(stderr, "\r%llu bytes", (unsigned long long)written);
  return 0; /* nonzero would cancel the job */
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "list") == 0) return list_methods();
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: %s list\n       %s encode|decode METHOD SOURCE OUTPUT [PASSWORD]\n",
            argv[0], argv[0]);
    return 2;
  }
  const tarnel_direction direction = strcmp(argv[1], "decode") == 0 ? TARNEL_DECODE : TARNEL_ENCODE;
  int method = -1;
  if (strcmp(argv[2], "-") != 0) {
    method = tarnel_method_lookup(argv[2]);
    if (method < 0) {
      fprintf(stderr, "%s: no method is called %s\n", argv[0], argv[2]);
      return 2;
    }
  }

  tarnel_options options;
  tarnel_options_init(&options);
  if (argc == 6) {
    options.password = argv[5];
    options.password_length = strlen(argv[5]);
  }
  options.progress = show_progress;

  tarnel_file_result result;
  tarnel_file_result_init(&result);
  const int status = tarnel_code_file(method, direction, argv[3], argv[4], TARNEL_FILE_OVERWRITE,
                                      &options, &result);
  fprintf(stderr, "\r");
  if (status != TARNEL_OK) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], tarnel_status_text(status), tarnel_last_error());
    return 1;
  }
  printf("%s: %llu bytes in, %llu bytes out (Tarnel %s)\n", result.output_name,
         (unsigned long long)result.bytes_in, (unsigned long long)result.bytes_out,
         tarnel_version());
  tarnel_free(result.output_name);
  return 0;
}
