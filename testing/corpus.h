// Deterministic sample data for the benchmark, the tests and the demonstration: the same kind
// and size always give the same bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum class corpus_kind { text, binary, random, runs };

std::vector<std::uint8_t> make_corpus(corpus_kind kind, std::size_t size, std::uint32_t seed = 1);

// "text", "binary", "random", "runs"; false for another name.
bool corpus_kind_from_name(std::string_view name, corpus_kind& kind);
