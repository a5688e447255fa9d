#!/usr/bin/env bash
# libtarnel as another program sees it: the two install components put into a prefix of
# their own, the example program built with what pkg-config says and run from that prefix
# over a file with every method (encoded, decoded, compared), and a small CMake project that
# finds the package and links both the shared and the static library. Without a C compiler
# or pkg-config the test is skipped (exit status 77).
#   tests/lib/install_test.bash BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "$1") && source_dir=$(realpath "$2") || exit 1
for tool in cc pkg-config cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

# The runtime component holds the shared object under its SONAME and nothing to build with.
cmake --install "$build" --prefix "$prefix" --component libtarnel >"$work/install.log" || {
  cat "$work/install.log"
  echo "FAILED: cmake --install --component libtarnel"
  exit 1
}
runtime=$(cd "$prefix" && find . -type f -o -type l | sort)
if ! grep -qE '/libtarnel\.so\.1$' <<<"$runtime" || ! grep -qE '/libtarnel\.so\.2\.0\.0$' <<<"$runtime"; then
  fail "the runtime component lacks libtarnel.so.1 or libtarnel.so.2.0.0: $runtime"
fi
if grep -qE '\.h$|\.a$|\.pc$|\.cmake$|/libtarnel\.so$' <<<"$runtime"; then
  fail "the runtime component holds development files: $runtime"
fi
cmake --install "$build" --prefix "$prefix" --component libtarnel-dev >>"$work/install.log" || {
  cat "$work/install.log"
  echo "FAILED: cmake --install --component libtarnel-dev"
  exit 1
}
pcfile=$(find "$prefix" -name tarnel.pc | head -1)
[[ -n "$pcfile" ]] || { echo "FAILED: no tarnel.pc installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pcfile")"
libdir=$(pkg-config --variable=libdir tarnel)
[[ "$(pkg-config --modversion tarnel)" == 2.0.0 ]] || fail "pkg-config gives version $(pkg-config --modversion tarnel)"

# Only the C interface leaves the shared object.
so="$libdir/libtarnel.so.1"
if command -v nm >/dev/null; then
  others=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -vE '^tarnel_[a-z_]+@@TARNEL_1$|^TARNEL_1$')
  [[ -z "$others" ]] || fail "libtarnel.so.1 exports more than tarnel_*: $others"
fi
if command -v readelf >/dev/null; then
  readelf -d "$so" | grep -q 'SONAME.*\[libtarnel\.so\.1\]' || fail "the SONAME is not libtarnel.so.1"
fi

# The example, built as its header comment says and run against the installed library.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$source_dir/lib/examples/code_file.c" \
  $(pkg-config --cflags --libs tarnel) -o "$work/code_file" || { echo "FAILED: the example does not build"; exit 1; }
# The same program on the static library, as docs/library.md links it: no libtarnel.so needed.
# shellcheck disable=SC2046
cc -std=c99 "$source_dir/lib/examples/code_file.c" $(pkg-config --cflags tarnel) \
  "$libdir/libtarnel.a" -lstdc++ -lm -pthread -o "$work/code_file_static" ||
  fail "the example does not build on libtarnel.a"
[[ "$("$work/code_file_static" list | head -1)" == "arith ed- Arithmetic" ]] ||
  fail "the static example lists $("$work/code_file_static" list | head -1)"
run() { LD_LIBRARY_PATH="$libdir" "$work/code_file" "$@"; }
head -c 40000 "$source_dir/docs/architecture.md" >"$work/source.txt"
printf '\0\1\2\377 binary tail' >>"$work/source.txt"
methods=$(run list) || fail "code_file list failed"
[[ $(wc -l <<<"$methods") -ge 15 ]] || fail "code_file list gave too few methods: $methods"
while read -r alias flags _; do
  password=()
  [[ "$flags" == *p ]] && password=(sesame)
  if ! run encode "$alias" "$work/source.txt" "$work/coded.$alias" "${password[@]}" >/dev/null 2>"$work/err"; then
    fail "encode $alias: $(cat "$work/err")"
    continue
  fi
  [[ "$flags" == ?d? ]] || continue
  # Decoding with "-": the method from the suffix.
  if ! run decode - "$work/coded.$alias" "$work/back.$alias" "${password[@]}" >/dev/null 2>"$work/err"; then
    fail "decode $alias: $(cat "$work/err")"
    continue
  fi
  cmp -s "$work/source.txt" "$work/back.$alias" || fail "$alias does not give its source back"
done <<<"$methods"
# A failure is told on standard error, with the status and the library's detail.
if run decode hex "$work/source.txt" "$work/never" 2>"$work/err" >/dev/null; then
  fail "decoding text as Hex succeeded"
fi
grep -q 'malformed coded input' "$work/err" || fail "the malformed input was not told: $(cat "$work/err")"
[[ ! -e "$work/never" ]] || fail "a failed decode left its output"

# docs/library.md quotes the example whole.
quoted=$(awk '/^## An example/ {on = 1} on && /^```c$/ {grab = 1; next} grab && /^```$/ {exit} grab' \
  "$source_dir/docs/library.md")
[[ "$quoted" == "$(cat "$source_dir/lib/examples/code_file.c")" ]] ||
  fail "docs/library.md does not quote lib/examples/code_file.c as it is"

# A CMake project in C alone that finds the package: one program on the shared library, one
# on the static library (which brings the C++ runtime along).
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(uses_tarnel LANGUAGES C)
find_package(Tarnel 2.0 REQUIRED)
add_executable(shared_user shared_user.c)
target_link_libraries(shared_user PRIVATE Tarnel::tarnel)
add_executable(static_user static_user.c)
target_link_libraries(static_user PRIVATE Tarnel::tarnel_static)
CMAKE
cat >"$work/project/shared_user.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tarnel.h>
int main(void) {
  const char text[] = "a short text, a short text, a short text";
  void* coded = NULL;
  size_t coded_length = 0;
  void* back = NULL;
  size_t back_length = 0;
  int method = tarnel_method_lookup("lzss");
  if (tarnel_code_memory(method, TARNEL_ENCODE, text, sizeof text, &coded, &coded_length, NULL) ||
      tarnel_code_memory(method, TARNEL_DECODE, coded, coded_length, &back, &back_length, NULL))
    return 1;
  int same = back_length == sizeof text && memcmp(back, text, sizeof text) == 0;
  tarnel_free(coded);
  tarnel_free(back);
  printf("%s\n", tarnel_version());
  return same ? 0 : 1;
}
C
cat >"$work/project/static_user.c" <<'C'
#include <stdio.h>
#include <tarnel.h>
int main(void) {
  printf("%d\n", tarnel_method_count());
  return tarnel_method_lookup("huffman") > 0 ? 0 : 1;
}
C
if cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
     >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/project/build" >>"$work/cmake.log" 2>&1; then
  [[ "$(LD_LIBRARY_PATH="$libdir" "$work/project/build/shared_user")" == 2.0.0 ]] ||
    fail "the CMake project's shared user did not round-trip"
  "$work/project/build/static_user" >/dev/null || fail "the CMake project's static user failed"
  # The static user needs no libtarnel.so at run time.
  if command -v readelf >/dev/null && readelf -d "$work/project/build/static_user" | grep -q libtarnel; then
    fail "the static user needs libtarnel.so"
  fi
else
  cat "$work/cmake.log"
  fail "the CMake project does not configure or build"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "libtarnel installs and builds into programs"
