// The block path against the byte-by-byte path: a job on files lends its stream buffers to
// the codecs that code in blocks, a run in memory lends none, so every byte goes through the
// hook slots. Both must give the same bytes for every source, in both directions, also where
// a source or its coded form crosses the 64 KiB buffers.
#include <gtest/gtest.h>

#include "codec_io/error.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "tests/support/test_support.h"

namespace {

bytes noise(std::size_t size, std::uint32_t seed) {
  bytes data(size);
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return data;
}

TEST(BlockPath, GivesTheBytesOfTheByteByBytePath) {
  std::vector<corpus_case> sources = round_trip_corpus();
  for (const std::size_t size : {65535u, 65536u, 65537u, 131072u + 7u, 200000u})
    sources.push_back(
        {"noise of " + std::to_string(size), noise(size, static_cast<std::uint32_t>(size))});
  sources.push_back({"hex text with line breaks", to_bytes("41 42\r\n4a4B\t0d0A\n")});
  // Lines whose last characters were stripped, before a CR LF, a final CR, an 80-character line.
  sources.push_back({"stripped lines", to_bytes("#0V%\r\n#0V\r\n#0V%T\r\n\r")});
  sources.push_back({"stripped XX lines", to_bytes("1Eq3\r\n1Eq\r\n1Eq3o\n+\n")});
  sources.push_back({"a long line", to_bytes(std::string(80, 'M') + "\n#0V%T\n")});

  headless_services window;
  const quiet_coding quiet;
  temp_dir dir;
  for (const char* alias :
       {"invert", "addsub", "xor", "hex", "nibble", "uu", "xx", "rle1", "rle2"}) {
    const MethodIndex method = method_by_name(alias);
    const method_entry& entry = *find_method(method);
    for (const job_direction direction : {job_direction::encode, job_direction::decode}) {
      if (!entry.can(direction)) continue;
      // A decoder meets arbitrary bytes and its own encoder's output, CR LF lines included.
      std::vector<corpus_case> inputs = sources;
      if (direction == job_direction::decode && entry.can(job_direction::encode)) {
        for (const corpus_case& c : sources) {
          const bytes coded =
              code_in_memory(method, job_direction::encode, c.data, "a key of some length").output;
          inputs.push_back({"coded " + c.name, coded});
          bytes crlf;
          for (const std::uint8_t b : coded) {
            if (b == '\n') crlf.push_back('\r');
            crlf.push_back(b);
          }
          inputs.push_back({"coded with CR LF " + c.name, crlf});
        }
      }
      for (const corpus_case& c : inputs) {
        SCOPED_TRACE(std::string(alias) +
                     (direction == job_direction::encode ? " encode " : " decode ") + c.name);
        const memory_run by_byte =
            code_in_memory(method, direction, c.data, "a key of some length");
        write_file(dir.file("in"), c.data);
        const job_outcome outcome = run_job(
            file_job(window, method, dir.file("in"), dir.file("out"), "a key of some length"),
            direction);
        EXPECT_EQ(outcome.result == job_outcome::kind::coding_failed, by_byte.failed);
        if (by_byte.failed) {
          EXPECT_EQ(outcome.message, by_byte.report);
        }
        EXPECT_TRUE(read_file(dir.file("out")) == by_byte.output);
        EXPECT_EQ(window.written_label.value(), static_cast<std::int64_t>(by_byte.output.size()));
        // The same bytes consumed: a decoder that stops at its closing line stops there too.
        // (The label counts the reads since the last reset, the run all of them.)
        if (!by_byte.failed && by_byte.resets == 0) {
          EXPECT_EQ(window.read_label.value(), by_byte.reads);
        }
      }
    }
  }
}

}  // namespace
