// zorvak-corpus KIND SIZE FILE [SEED]: writes deterministic sample data of a kind and size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/corpus.h"

int main(int argc, char** argv) {
  corpus_kind kind;
  if (argc < 4 || !corpus_kind_from_name(argv[1], kind)) {
    std::fprintf(stderr, "usage: zorvak-corpus text|binary|random|runs SIZE FILE [SEED]\n");
    return 1;
  }
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  const std::uint32_t seed =
      argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) {
    std::perror(argv[3]);
    return 1;
  }
  // Large corpora are made in slices so memory stays small.
  constexpr std::size_t slice = 16 << 20;
  for (std::size_t done = 0, n = 0; done < size; done += slice, ++n) {
    const std::size_t part = size - done < slice ? size - done : slice;
    auto bytes = make_corpus(kind, part, seed + static_cast<std::uint32_t>(n) * 7919u);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::perror(argv[3]);
      return 1;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
