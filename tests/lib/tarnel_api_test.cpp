// The C interface of libtarnel against the static library: the method list, jobs in memory
// and through callbacks, their refusals and failures, and file jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codecs/methods.h"
#include "tarnel.h"
#include "testing/corpus.h"
#include "testing/memory_hooks.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// Shared by options_for and the direct codec run in the round-trip test. The two outputs are
// compared byte for byte, so both must use the same key.
const char* const password = "Opal sesame";

// Gives a password only to methods that ask for one, so every method of the list can be run
// without the caller knowing its needs. The options only point at the static string above, so
// returning them by value is fine.
tarnel_options options_for(int method) {
  tarnel_options options;
  tarnel_options_init(&options);
  tarnel_method_info info;
  // The caller states the structure's size before the call. The library refuses a size even one
  // byte too small, so leaving this out would make the query fail.
  info.struct_size = sizeof info;
  tarnel_method_info_get(method, &info);
  if (info.needs_password) {
    options.password = password;
    options.password_length = std::strlen(password);
  }
  return options;
}

// Outcome of one job in memory, copied out of the library's buffer and error text so that it
// outlives both.
struct coded {
  int status = -1;
  bytes data;
  std::string detail;
};

// Runs one job in memory and checks the output contract on the way: a buffer on success, a null
// pointer and zero length on any failure. Tests that go through here, the refusals included, get
// those checks as well.
coded code(int method, int direction, const bytes& source, const tarnel_options* options) {
  // Both outputs start with nonzero junk, so the checks for null and zero below pass only if the
  // library itself cleared them.
  void* out = reinterpret_cast<void*>(1);
  std::size_t length = 1;
  coded result;
  result.status =
      tarnel_code_memory(method, direction, source.data(), source.size(), &out, &length, options);
  // Copied at once, because the next library call on this thread replaces the text.
  result.detail = tarnel_last_error();
  if (result.status == TARNEL_OK) {
    // Holds for an empty result too: the empty source is among those coded, and success must still
    // hand out a pointer.
    EXPECT_NE(out, nullptr);
    result.data.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + length);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
  }
  // The buffer belongs to the caller once the job succeeds, and its bytes were copied above. After
  // a failure the pointer passed here is expected to be null.
  tarnel_free(out);
  return result;
}

// For jobs meant to get past the password check; tests of refusals pass their own options to the
// other overload.
coded code(int method, int direction, const bytes& source) {
  const tarnel_options options = options_for(method);
  return code(method, direction, source, &options);
}

// Every method of the list that can encode, by index.
std::vector<int> encoders() {
  std::vector<int> found;
  for (int i = 0; i < tarnel_method_count(); ++i) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    EXPECT_EQ(tarnel_method_info_get(i, &info), TARNEL_OK);
    if (info.can_encode) found.push_back(i);
  }
  return found;
}

// A failed query counts as no decoder, and the order of the two operands keeps can_decode from
// being read when the structure was not filled.
bool decodes(int method) {
  tarnel_method_info info;
  info.struct_size = sizeof info;
  return tarnel_method_info_get(method, &info) == TARNEL_OK && info.can_decode;
}

// Lengths 0 and 1 cover the edge cases. Three of the others are longer than the 64 KiB that
// memory_stream::write accepts at once, so decoding them through callbacks takes more than one
// write.
std::vector<bytes> sources() {
  return {bytes{},
          bytes{0x41},
          make_corpus(corpus_kind::text, 70'000, 3),
          make_corpus(corpus_kind::binary, 150'000, 4),
          make_corpus(corpus_kind::runs, 90'000, 5),
          make_corpus(corpus_kind::random, 20'000, 6)};
}

// A stream over bytes in memory, read in pieces of an awkward size, written into a vector.
struct memory_stream {
  bytes source;
  // Next byte to hand out. It never passes source.size(), which keeps the unsigned subtraction in
  // read from wrapping.
  std::size_t at = 0;
  std::size_t piece = 4093;
  // Grows with each write and is not cleared by rewind, so one memory_stream serves one job.
  bytes written;
  // Counts every call, including those that fail or find the end, so zero proves the source was
  // never touched.
  int reads = 0;
  int rewinds = 0;
  bool fail_read = false;
  bool fail_write = false;
  std::int64_t claimed_length = -1;   // what the length callback says, -1: the true length
  bool shorter_after_rewind = false;  // the length says one byte less once rewound

  // Returns up to piece bytes, 0 at the end and -1 on failure. With 5000 bytes, the default piece
  // and a large enough buffer, the calls return 4093, 907 and then 0, so the library has to accept
  // short reads and go on until it gets 0.
  static ptrdiff_t read(void* user, void* buffer, size_t capacity) {
    auto& self = *static_cast<memory_stream*>(user);
    ++self.reads;
    if (self.fail_read) return -1;
    const std::size_t n = std::min({capacity, self.piece, self.source.size() - self.at});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer, self.source.data() + self.at, n);
    self.at += n;
    return static_cast<ptrdiff_t>(n);
  }
  // Nonzero tells the library that the write failed, and nothing is stored in that case.
  static int write(void* user, const void* data, size_t length) {
    auto& self = *static_cast<memory_stream*>(user);
    if (self.fail_write) return 1;
    // The library promises to hand over at most 64 KiB in one call, and every job that writes
    // through this callback checks it.
    EXPECT_LE(length, 64u * 1024);
    const auto* p = static_cast<const std::uint8_t*>(data);
    self.written.insert(self.written.end(), p, p + length);
    return 0;
  }
  static int rewind(void* user) {
    auto& self = *static_cast<memory_stream*>(user);
    ++self.rewinds;
    self.at = 0;
    // The claim changes only here, so the first pass sees the true length and the second sees one
    // less: 8000, then 7999.
    if (self.shorter_after_rewind)
      self.claimed_length = static_cast<std::int64_t>(self.source.size()) - 1;
    return 0;
  }
  // Any claim from 0 up overrides the true size, so a test can lie in either direction while read
  // still delivers the real bytes.
  static int64_t length(void* user) {
    auto& self = *static_cast<memory_stream*>(user);
    return self.claimed_length >= 0 ? self.claimed_length
                                    : static_cast<std::int64_t>(self.source.size());
  }

  // The result points back at this object, which must stay in place and alive until the job is
  // over. Without seekable, rewind and length stay as tarnel_stream_init set them, and the library
  // has only read to go by.
  tarnel_stream stream(bool seekable) {
    tarnel_stream s;
    tarnel_stream_init(&s);
    s.user = this;
    s.read = read;
    s.write = write;
    if (seekable) {
      s.rewind = rewind;
      s.length = length;
    }
    return s;
  }
};

TEST(TarnelVersion, MacrosStringAndNumberAgree) {
  EXPECT_STREQ(tarnel_version(), TARNEL_VERSION_STRING);
  EXPECT_EQ(tarnel_version_number(), unsigned(TARNEL_VERSION_NUMBER));
  // Rebuilding the text from the three parts catches a version change that reaches the numbers but
  // not the string, or the reverse.
  const std::string made = std::to_string(TARNEL_VERSION_MAJOR) + "." +
                           std::to_string(TARNEL_VERSION_MINOR) + "." +
                           std::to_string(TARNEL_VERSION_PATCH);
  EXPECT_EQ(made, tarnel_version());
  EXPECT_STREQ(TARNEL_VERSION_STRING, ZORVAK_PROJECT_VERSION);
}

// The C list and the registry share their indices: entry i of one describes entry i of the other.
// Each field is compared, then the lookup is checked to lead from a name back to the same index.
TEST(TarnelMethods, ListMatchesTheRegistry) {
  const auto table = method_table();
  ASSERT_EQ(tarnel_method_count(), static_cast<int>(table.size()));
  for (int i = 0; i < tarnel_method_count(); ++i) {
    const method_entry& entry = table[i];
    tarnel_method_info info;
    info.struct_size = sizeof info;
    ASSERT_EQ(tarnel_method_info_get(i, &info), TARNEL_OK);
    EXPECT_STREQ(info.text, entry.text);
    EXPECT_STREQ(info.alias, entry.alias);
    // The C structure holds integers as flags, so any nonzero value counts as true before the
    // comparison with a bool.
    EXPECT_EQ(info.is_heading != 0, entry.is_heading());
    EXPECT_EQ(info.can_encode != 0, entry.can(job_direction::encode));
    EXPECT_EQ(info.can_decode != 0, entry.can(job_direction::decode));
    EXPECT_EQ(info.needs_password != 0, entry.needs_password());
    // The flag speaks of encoding only; a decoder's need for a file is not reported through it.
    EXPECT_EQ(info.needs_known_length != 0, entry.needs_file(job_direction::encode));
    EXPECT_EQ(info.longest_source, entry.encode_limit);
    EXPECT_EQ(info.irreversible != 0, entry.no_decoder_reason == missing_decoder::irreversible);
    // Headings take up an index but are no methods: they code nothing and lookup does not find
    // them, so the name checks below would fail for them.
    if (info.is_heading) {
      EXPECT_FALSE(info.can_encode || info.can_decode) << info.text;
      EXPECT_EQ(tarnel_method_lookup(info.text), -1) << info.text;
      continue;
    }
    EXPECT_EQ(tarnel_method_lookup(info.text), i);
    EXPECT_EQ(tarnel_method_lookup(info.alias), i);
    std::string upper = info.alias;
    // Lookup ignores case. The cast to unsigned char is needed because toupper is undefined for
    // negative values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(tarnel_method_lookup(upper.c_str()), i);
  }
}

TEST(TarnelMethods, BadIndicesNamesAndSizes) {
  tarnel_method_info info;
  info.struct_size = sizeof info;
  // A marker that must survive each refused call, showing that the structure is left alone when
  // the index is bad.
  info.text = "untouched";
  // Just before the list, just past its end, and far beyond it.
  for (int index : {-1, tarnel_method_count(), 1 << 30}) {
    EXPECT_EQ(tarnel_method_info_get(index, &info), TARNEL_UNKNOWN_METHOD) << index;
    EXPECT_STREQ(info.text, "untouched");
    EXPECT_STRNE(tarnel_last_error(), "");
  }
  // Index 1 is a real method, so the null pointer here and the short size below are the only
  // things wrong.
  EXPECT_EQ(tarnel_method_info_get(1, nullptr), TARNEL_BAD_ARGUMENT);
  info.struct_size = sizeof info - 1;
  EXPECT_EQ(tarnel_method_info_get(1, &info), TARNEL_BAD_ARGUMENT);
  // Near misses: an empty name, a mere prefix, an inner space, a heading and a trailing space.
  // Lookup neither trims nor completes what it is given.
  for (const char* name : {"", "lz", "rle 1", "-- Compression --", "lzss "})
    EXPECT_EQ(tarnel_method_lookup(name), -1) << name;
  EXPECT_EQ(tarnel_method_lookup(nullptr), -1);
}

// A structure from a newer header (longer than this build's) is read only as far as this
// build knows it.
TEST(TarnelMethods, LongerStructureIsFilledAsFarAsKnown) {
  // Stands for the structure as a newer header would declare it: the known fields first, more
  // bytes after them.
  struct {
    tarnel_method_info info;
    unsigned char later[16];
  } wider;
  std::memset(&wider, 0xAB, sizeof wider);
  // Must come after the memset, which would overwrite it.
  wider.info.struct_size = sizeof wider;
  ASSERT_EQ(tarnel_method_info_get(tarnel_method_lookup("lzss"), &wider.info), TARNEL_OK);
  // The size stays the one the caller stated; the library does not put its own in its place.
  EXPECT_EQ(wider.info.struct_size, sizeof wider);
  EXPECT_STREQ(wider.info.alias, "lzss");
}

// Relies on the codes running without gaps from TARNEL_OK to TARNEL_INTERNAL_ERROR. A gap would
// show up as soon as two missing codes shared the fallback text, and a code added after the last
// one would not be visited.
TEST(TarnelStatus, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (int status = TARNEL_OK; status <= TARNEL_INTERNAL_ERROR; ++status) {
    const char* text = tarnel_status_text(status);
    ASSERT_NE(text, nullptr);
    // The insert reports false when the text is already in the set, which means two codes share
    // it.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(tarnel_status_text(-5), "unknown status");
  EXPECT_STREQ(tarnel_status_text(1000), "unknown status");
}

// Every method round-trips every source in memory, and its output is the byte-for-byte one of
// the codec run directly over memory hooks.
TEST(TarnelMemory, EveryMethodRoundTripsAndMatchesTheCodec) {
  for (int method : encoders()) {
    // The index comes from the C list, which has the same order as the registry, so the entry
    // exists.
    const method_entry& entry = *find_method(method);
    for (const bytes& source : sources()) {
      SCOPED_TRACE(std::string(entry.text) + ", " + std::to_string(source.size()) + " bytes");
      const coded encoded = code(method, TARNEL_ENCODE, source);
      ASSERT_EQ(encoded.status, TARNEL_OK) << encoded.detail;
      // The codec functions take no source or destination; run_in_memory supplies both around the
      // call. A method that needs a key has password_encoder set and takes the key as its
      // argument, the others go through encoder.
      const memory_run direct = run_in_memory(
          [&] {
            if (entry.password_encoder)
              entry.password_encoder(password);
            else
              entry.encoder();
          },
          source);
      ASSERT_FALSE(direct.failed);
      EXPECT_TRUE(encoded.data == direct.output);
      // A method without a decoder must say so with its own status, not fail as if the data were
      // malformed.
      if (!decodes(method)) {
        EXPECT_EQ(code(method, TARNEL_DECODE, encoded.data).status, TARNEL_NO_SUCH_DIRECTION);
        continue;
      }
      const coded decoded = code(method, TARNEL_DECODE, encoded.data);
      ASSERT_EQ(decoded.status, TARNEL_OK) << decoded.detail;
      EXPECT_TRUE(decoded.data == source);
      EXPECT_STREQ(tarnel_last_error(), "");
    }
  }
}

// Through callbacks, read in awkward pieces: the same bytes as in memory. Decoders take a
// stream of unknown length; encoders that need a known length get rewind and length.
TEST(TarnelStream, EveryMethodRoundTripsThroughCallbacks) {
  for (int method : encoders()) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    tarnel_method_info_get(method, &info);
    const tarnel_options options = options_for(method);
    for (const bytes& source : sources()) {
      SCOPED_TRACE(std::string(info.text) + ", " + std::to_string(source.size()) + " bytes");
      memory_stream in;
      in.source = source;
      // The piece follows from the length: a multiple of 5000, such as 70'000, gives 1 + 0, so
      // that source is read byte by byte, while the one-byte source gets pieces of up to 2.
      in.piece = 1 + source.size() % 5000;
      // Only methods that declare the need get rewind and length, so the others prove that they
      // encode from read alone.
      const tarnel_stream encode_stream = in.stream(info.needs_known_length);
      ASSERT_EQ(tarnel_code_stream(method, TARNEL_ENCODE, &encode_stream, &options), TARNEL_OK)
          << tarnel_last_error();
      EXPECT_TRUE(in.written == code(method, TARNEL_ENCODE, source).data);
      // Encode-only methods end here; their refusal to decode is checked in the memory test.
      if (!info.can_decode) continue;
      memory_stream back;
      back.source = in.written;
      back.piece = 777;
      const tarnel_stream decode_stream = back.stream(false);
      ASSERT_EQ(tarnel_code_stream(method, TARNEL_DECODE, &decode_stream, &options), TARNEL_OK)
          << tarnel_last_error();
      EXPECT_TRUE(back.written == source);
    }
  }
}

// A method that needs its source's length or reads it twice spools a stream that has no
// rewind or no length, and writes what it writes from memory.
TEST(TarnelStream, KnownLengthMethodSpoolsAStreamWithoutRewindOrLength) {
  for (int method : encoders()) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    tarnel_method_info_get(method, &info);
    if (!info.needs_known_length) continue;
    SCOPED_TRACE(info.text);
    const bytes source = make_corpus(corpus_kind::text, 5000);
    // Hides the type coded for the rest of the loop body.
    void* coded = nullptr;
    std::size_t coded_length = 0;
    // Null options work here only as long as no method of this kind needs a password; one that did
    // would be refused with TARNEL_PASSWORD_NEEDED.
    ASSERT_EQ(tarnel_code_memory(method, TARNEL_ENCODE, source.data(), source.size(), &coded,
                                 &coded_length, nullptr),
              TARNEL_OK);
    // Copied before the library's buffer is freed, as both passes below compare against it.
    const bytes expected(static_cast<std::uint8_t*>(coded),
                         static_cast<std::uint8_t*>(coded) + coded_length);
    tarnel_free(coded);
    // Each pass takes away one of the two callbacks and keeps the other, since lacking either one
    // must be enough to make the library spool.
    for (const bool drop_rewind : {true, false}) {
      memory_stream in;
      in.source = source;
      tarnel_stream stream = in.stream(true);
      if (drop_rewind)
        stream.rewind = nullptr;
      else
        stream.length = nullptr;
      EXPECT_EQ(tarnel_code_stream(method, TARNEL_ENCODE, &stream, nullptr), TARNEL_OK);
      EXPECT_EQ(in.written, expected);
    }
  }
}

// Sources and destinations that fail or do not keep to their word.
TEST(TarnelStream, CallbackFaults) {
  const int lzss = tarnel_method_lookup("lzss");
  const int huffman = tarnel_method_lookup("huffman");
  const int lzari = tarnel_method_lookup("lzari");
  // One way to spoil a good stream and the status it must lead to. The lambdas in the table
  // capture nothing, which lets them convert to a plain function pointer.
  struct fault_case {
    const char* name;
    int method;
    void (*spoil)(memory_stream&);
    int status;
  };
  // The source holds 8000 bytes. A claim of 9000 makes read return 0 with 1000 still owed; the
  // shortened claim gives 8000 on the first pass and 7999 on the second. Both count as a failed
  // read, not as malformed input.
  const fault_case cases[] = {
      {"read fails", lzss, [](memory_stream& s) { s.fail_read = true; }, TARNEL_READ_FAILED},
      {"write fails", lzss, [](memory_stream& s) { s.fail_write = true; }, TARNEL_WRITE_FAILED},
      {"ends before its length", huffman, [](memory_stream& s) { s.claimed_length = 9000; },
       TARNEL_READ_FAILED},
      {"another length on the second pass", huffman,
       [](memory_stream& s) { s.shorter_after_rewind = true; }, TARNEL_READ_FAILED},
      // A length past what LZARI's header can record is refused before the first read.
      {"too long to record", lzari,
       [](memory_stream& s) { s.claimed_length = std::int64_t{1} << 33; }, TARNEL_SOURCE_TOO_LONG},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_stream in;
    in.source = make_corpus(corpus_kind::text, 8000);
    c.spoil(in);
    const tarnel_stream stream = in.stream(true);
    EXPECT_EQ(tarnel_code_stream(c.method, TARNEL_ENCODE, &stream, nullptr), c.status);
    EXPECT_STRNE(tarnel_last_error(), "");
    // The claimed length alone is enough for the refusal, so no byte may have been asked for.
    if (c.status == TARNEL_SOURCE_TOO_LONG) {
      EXPECT_EQ(in.reads, 0);
    }
  }
  // A source that holds more than its length is read only to its length.
  memory_stream longer;
  longer.source = make_corpus(corpus_kind::text, 8000);
  // 8000 bytes are there but 5000 are claimed, so the result must equal the encoding of the first
  // 5000 alone.
  longer.claimed_length = 5000;
  const tarnel_stream stream = longer.stream(true);
  ASSERT_EQ(tarnel_code_stream(huffman, TARNEL_ENCODE, &stream, nullptr), TARNEL_OK);
  const bytes first(longer.source.begin(), longer.source.begin() + 5000);
  EXPECT_TRUE(longer.written == code(huffman, TARNEL_ENCODE, first).data);
}

TEST(TarnelErrors, RefusalsBeforeAnyCoding) {
  const bytes text = make_corpus(corpus_kind::text, 1000);
  const int addsub = tarnel_method_lookup("addsub");
  const int nibble = tarnel_method_lookup("nibble");
  tarnel_options none;
  tarnel_options_init(&none);
  tarnel_options zero_byte = none;
  // The explicit length of 4 carries the zero byte to the library; measured as a C string this
  // password would be just two characters long.
  zero_byte.password = "ab\0c";
  zero_byte.password_length = 4;
  tarnel_options small = none;
  // One byte less than the structure this build knows, the smallest shortfall that must be
  // refused.
  small.struct_size = sizeof(tarnel_options) - 1;
  tarnel_options negative_threads = none;
  negative_threads.threads = -2;
  struct refusal {
    const char* name;
    int method;
    int direction;
    const tarnel_options* options;
    int status;
  };
  // The table leans on the list's layout: index 0 is a heading, index 1 a method that encodes
  // without a password, and 99 lies past the end. Reordering the list or letting it grow beyond
  // that would need other numbers here.
  const refusal cases[] = {
      {"index past the list", 99, TARNEL_ENCODE, &none, TARNEL_UNKNOWN_METHOD},
      {"index -1", -1, TARNEL_ENCODE, &none, TARNEL_UNKNOWN_METHOD},
      {"a heading", 0, TARNEL_ENCODE, &none, TARNEL_UNKNOWN_METHOD},
      {"bad direction", 1, 7, &none, TARNEL_BAD_ARGUMENT},
      {"Nibble-Byte decodes nothing", nibble, TARNEL_DECODE, &none, TARNEL_NO_SUCH_DIRECTION},
      {"no password", addsub, TARNEL_ENCODE, &none, TARNEL_PASSWORD_NEEDED},
      {"no options, no password", addsub, TARNEL_DECODE, nullptr, TARNEL_PASSWORD_NEEDED},
      {"a zero byte in the password", addsub, TARNEL_ENCODE, &zero_byte, TARNEL_BAD_ARGUMENT},
      {"options too small", 1, TARNEL_ENCODE, &small, TARNEL_BAD_ARGUMENT},
      {"negative threads", 1, TARNEL_ENCODE, &negative_threads, TARNEL_BAD_ARGUMENT},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Besides the status, this call checks that each refusal hands back a null pointer and zero
    // length.
    const coded result = code(c.method, c.direction, text, c.options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.detail.empty());
  }
  // An empty source needs no password.
  EXPECT_EQ(code(addsub, TARNEL_ENCODE, bytes{}, &none).status, TARNEL_OK);

  void* out = nullptr;
  std::size_t length = 0;
  // A null source is refused only because the length is not zero; an empty vector may pass null
  // with length 0, and that job succeeds.
  EXPECT_EQ(tarnel_code_memory(1, TARNEL_ENCODE, nullptr, 5, &out, &length, nullptr),
            TARNEL_BAD_ARGUMENT);
  EXPECT_EQ(
      tarnel_code_memory(1, TARNEL_ENCODE, text.data(), text.size(), nullptr, &length, nullptr),
      TARNEL_BAD_ARGUMENT);
  EXPECT_EQ(tarnel_code_stream(1, TARNEL_ENCODE, nullptr, nullptr), TARNEL_BAD_ARGUMENT);
  tarnel_stream no_write;
  tarnel_stream_init(&no_write);
  // The user pointer is not set to a memory_stream, so the refusal has to come before read is
  // called even once.
  no_write.read = memory_stream::read;
  EXPECT_EQ(tarnel_code_stream(1, TARNEL_ENCODE, &no_write, nullptr), TARNEL_BAD_ARGUMENT);
}

// Malformed coded input: a status and the codec's own report, nothing on standard error.
TEST(TarnelErrors, MalformedInputIsReportedNotPrinted) {
  const int hex = tarnel_method_lookup("hex");
  const int dmc = tarnel_method_lookup("dmc");
  const int lzari = tarnel_method_lookup("lzari");
  // One good pair of digits, then characters that are not hexadecimal, so the decoder fails after
  // it has already accepted input.
  const bytes damaged_hex = {'4', '1', 'z', 'z', '!'};
  bytes cut_lzari = code(lzari, TARNEL_ENCODE, make_corpus(corpus_kind::text, 20000)).data;
  // Half of a valid encoding: the beginning is sound and the data runs out before the decoder is
  // done.
  cut_lzari.resize(cut_lzari.size() / 2);
  const bytes truncated_dmc = {0x12};
  for (const auto& [method, input] :
       {std::pair{hex, damaged_hex}, std::pair{lzari, cut_lzari}, std::pair{dmc, truncated_dmc}}) {
    SCOPED_TRACE(method);
    // Googletest allows one capture of standard error at a time, so each pass must end its own
    // with GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    const coded result = code(method, TARNEL_DECODE, input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result.status, TARNEL_MALFORMED_INPUT);
    EXPECT_NE(result.detail.find("Function:"), std::string::npos) << result.detail;
  }
  // The thread's detail is emptied by the next call that succeeds.
  EXPECT_EQ(code(hex, TARNEL_DECODE, bytes{'4', '1'}).status, TARNEL_OK);
  EXPECT_STREQ(tarnel_last_error(), "");
}

TEST(TarnelErrors, OutputLimitBoundsTheOutput) {
  const int hex = tarnel_method_lookup("hex");
  const int rle1 = tarnel_method_lookup("rle1");
  const bytes source = make_corpus(corpus_kind::binary, 100'000);
  // The exact encoded size, found without a limit. A limit equal to it must pass and one byte less
  // must fail, so the limit itself is still allowed.
  const std::size_t full = code(hex, TARNEL_ENCODE, source).data.size();
  tarnel_options options;
  tarnel_options_init(&options);
  options.output_limit = full;
  EXPECT_EQ(code(hex, TARNEL_ENCODE, source, &options).data.size(), full);
  options.output_limit = full - 1;
  EXPECT_EQ(code(hex, TARNEL_ENCODE, source, &options).status, TARNEL_OUTPUT_LIMIT);
  // Through callbacks the write callback never takes more than the limit.
  memory_stream in;
  in.source = source;
  options.output_limit = 1000;
  const tarnel_stream stream = in.stream(true);
  EXPECT_EQ(tarnel_code_stream(hex, TARNEL_ENCODE, &stream, &options), TARNEL_OUTPUT_LIMIT);
  // Output written before the limit was hit may already have reached the callback, so the test
  // bounds its size and does not expect it to be empty.
  EXPECT_LE(in.written.size(), 1000u);
  // A decoder of runs cannot be made to write on past the limit.
  const bytes long_runs = code(rle1, TARNEL_ENCODE, bytes(5'000'000, 0x20)).data;
  // 1'048'576 bytes, against the 5'000'000 that the short encoded input would expand to.
  options.output_limit = 1 << 20;
  EXPECT_EQ(code(rle1, TARNEL_DECODE, long_runs, &options).status, TARNEL_OUTPUT_LIMIT);
}

// Records the latest progress report and can cancel the job at a chosen call. The record function
// gets the object through progress_user, so the log must outlive the job.
struct progress_log {
  int calls = 0;
  // Calls are numbered from 0, so the default of -1 matches none and the job runs to its end.
  int cancel_at = -1;  // the call that answers nonzero
  std::uint64_t last_read = 0, last_written = 0;
  // Starts at a value that no length can have, so a later match proves that a report arrived.
  std::int64_t total = -2;
  static int record(void* user, uint64_t read, uint64_t written, int64_t total) {
    auto& self = *static_cast<progress_log*>(user);
    self.last_read = read;
    self.last_written = written;
    self.total = total;
    // Compares the number before it is raised. With cancel_at 5 the calls numbered 0 to 4 answer 0
    // and the sixth answers 1, leaving calls at 6.
    return self.calls++ == self.cancel_at ? 1 : 0;
  }
};

TEST(TarnelProgress, ReportsAndCancels) {
  const int lzss = tarnel_method_lookup("lzss");
  const bytes source = make_corpus(corpus_kind::text, 1 << 20);
  progress_log log;
  tarnel_options options;
  tarnel_options_init(&options);
  options.progress = progress_log::record;
  options.progress_user = &log;
  const coded done = code(lzss, TARNEL_ENCODE, source, &options);
  ASSERT_EQ(done.status, TARNEL_OK);
  EXPECT_GT(log.calls, 10);
  // The last report must carry the final totals, so a caller can rely on seeing the job reach its
  // full length.
  EXPECT_EQ(log.last_read, source.size());
  EXPECT_EQ(log.last_written, done.data.size());
  EXPECT_EQ(log.total, static_cast<std::int64_t>(source.size()));
  for (int cancel_at : {0, 1, 5}) {
    // Assigning in place resets the counters but keeps the address, which options.progress_user
    // still holds.
    log = progress_log{};
    log.cancel_at = cancel_at;
    EXPECT_EQ(code(lzss, TARNEL_ENCODE, source, &options).status, TARNEL_CANCELLED) << cancel_at;
    // No further report may follow the one that cancelled.
    EXPECT_EQ(log.calls, cancel_at + 1);
  }
}

// The number of threads may change how the work is done but not the result, so a file does not
// depend on the machine that encoded it.
TEST(TarnelMemory, OneJobOnFourThreadsGivesTheSameBytes) {
  const int lzss = tarnel_method_lookup("lzss");
  const bytes source = make_corpus(corpus_kind::text, 3 << 20);
  const bytes one = code(lzss, TARNEL_ENCODE, source).data;
  tarnel_options options;
  tarnel_options_init(&options);
  options.threads = 4;
  EXPECT_TRUE(code(lzss, TARNEL_ENCODE, source, &options).data == one);
}

// ---- File jobs ---------------------------------------------------------------------------

class TarnelFiles : public testing::Test {
 protected:
  // Each test gets a fresh directory of its own. mkdtemp writes the final name over the X
  // characters, which is why the template is a local array and not a pointer to a literal.
  void SetUp() override {
    char name[] = "/tmp/tarnel_api_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  // Runs even if SetUp failed; dir_ is then empty and remove_all finds nothing to delete.
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary that closes at the end of the statement, so the data is in the file
  // before the next library call opens it.
  static void write(const std::string& path, const bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  // A missing file reads as empty, so a comparison with nonempty data fails instead of stopping
  // the test.
  static bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Lists whatever is in the directory, so a temporary file left by a job shows up as well as an
  // unwanted output.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_)) names.insert(item.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(TarnelFiles, EncodeToDerivedNameAndDecodeByItsSuffix) {
  const bytes source = make_corpus(corpus_kind::text, 50'000);
  write(file("notes.txt"), source);
  const int lzss = tarnel_method_lookup("lzss");
  tarnel_file_result result;
  tarnel_file_result_init(&result);
  // With a null output name the library derives one by adding the method's suffix to the source's
  // name and reports it in the result.
  ASSERT_EQ(tarnel_code_file(lzss, TARNEL_ENCODE, file("notes.txt").c_str(), nullptr, 0, nullptr,
                             &result),
            TARNEL_OK)
      << tarnel_last_error();
  ASSERT_NE(result.output_name, nullptr);
  EXPECT_EQ(result.output_name, file("notes.txt.lzss"));
  EXPECT_EQ(result.method, lzss);
  EXPECT_EQ(result.bytes_in, source.size());
  EXPECT_TRUE(read(file("notes.txt.lzss")) == code(lzss, TARNEL_ENCODE, source).data);
  // The name in the result belongs to the caller and must be freed before the structure is
  // initialized for the next job.
  tarnel_free(result.output_name);

  tarnel_file_result_init(&result);
  // Index -1 leaves the choice of method to the library, here by the suffix .lzss. It is accepted
  // only when decoding; an encode with -1 is refused.
  ASSERT_EQ(tarnel_code_file(-1, TARNEL_DECODE, file("notes.txt.lzss").c_str(),
                             file("back.txt").c_str(), 0, nullptr, &result),
            TARNEL_OK)
      << tarnel_last_error();
  EXPECT_EQ(result.method, lzss);
  EXPECT_TRUE(read(file("back.txt")) == source);
  tarnel_free(result.output_name);
}

TEST_F(TarnelFiles, SealedFileNamesItsMethodAndCatchesDamage) {
  const bytes source = make_corpus(corpus_kind::binary, 80'000);
  write(file("data.bin"), source);
  const int splay = tarnel_method_lookup("splay");
  tarnel_file_result result;
  tarnel_file_result_init(&result);
  // The output name carries no suffix of a method, so only what is stored in the file can tell the
  // later decode which one to use.
  ASSERT_EQ(tarnel_code_file(splay, TARNEL_ENCODE, file("data.bin").c_str(),
                             file("data.sealed").c_str(), TARNEL_FILE_SEAL, nullptr, &result),
            TARNEL_OK)
      << tarnel_last_error();
  EXPECT_TRUE(result.sealed);
  tarnel_free(result.output_name);

  // The header says which method, whatever the name.
  tarnel_file_result_init(&result);
  ASSERT_EQ(tarnel_code_file(-1, TARNEL_DECODE, file("data.sealed").c_str(),
                             file("data.out").c_str(), 0, nullptr, &result),
            TARNEL_OK)
      << tarnel_last_error();
  EXPECT_EQ(result.method, splay);
  EXPECT_TRUE(result.sealed);
  EXPECT_TRUE(read(file("data.out")) == source);
  tarnel_free(result.output_name);

  bytes damaged = read(file("data.sealed"));
  // Flips a single bit in the middle of the file, the smallest damage there is.
  damaged[damaged.size() / 2] ^= 0x10;
  write(file("damaged.sealed"), damaged);
  // Taken after the damaged copy is written, so an equal listing later means that neither the
  // output nor a temporary file remained.
  const auto before = listing();
  EXPECT_EQ(tarnel_code_file(-1, TARNEL_DECODE, file("damaged.sealed").c_str(),
                             file("damaged.out").c_str(), 0, nullptr, nullptr),
            TARNEL_MALFORMED_INPUT);
  EXPECT_STRNE(tarnel_last_error(), "");
  EXPECT_EQ(listing(), before);
}

TEST_F(TarnelFiles, AnExistingOutputIsReplacedOnlyWithConsent) {
  write(file("a.txt"), make_corpus(corpus_kind::text, 3000));
  const bytes old = {'o', 'l', 'd'};
  write(file("a.txt.hex"), old);
  const int hex = tarnel_method_lookup("hex");
  // The derived name is a.txt.hex, which already exists. Without the overwrite flag its content
  // must stay as it was and no other file may appear.
  EXPECT_EQ(
      tarnel_code_file(hex, TARNEL_ENCODE, file("a.txt").c_str(), nullptr, 0, nullptr, nullptr),
      TARNEL_FILE_EXISTS);
  EXPECT_TRUE(read(file("a.txt.hex")) == old);
  EXPECT_EQ(listing(), (std::set<std::string>{"a.txt", "a.txt.hex"}));
  EXPECT_EQ(tarnel_code_file(hex, TARNEL_ENCODE, file("a.txt").c_str(), nullptr,
                             TARNEL_FILE_OVERWRITE, nullptr, nullptr),
            TARNEL_OK);
  EXPECT_TRUE(read(file("a.txt.hex")) == code(hex, TARNEL_ENCODE, read(file("a.txt"))).data);
}

// A replaced file never gains a permission bit; a password decode's plaintext is readable by
// its owner alone.
TEST_F(TarnelFiles, ModesAreNeverWidened) {
  // A fixed umask makes the expected modes below independent of the environment. It belongs to the
  // whole process, so the old one is put back at the end.
  const mode_t mask = ::umask(022);
  write(file("a.txt"), make_corpus(corpus_kind::text, 3000));
  ASSERT_EQ(::chmod(file("a.txt").c_str(), 0644), 0);
  write(file("a.txt.hex"), {'o', 'l', 'd'});
  // The old output is narrower than its source, 0600 against 0644, so taking over the source's
  // mode would open it to other users.
  ASSERT_EQ(::chmod(file("a.txt.hex").c_str(), 0600), 0);
  const int hex = tarnel_method_lookup("hex");
  EXPECT_EQ(tarnel_code_file(hex, TARNEL_ENCODE, file("a.txt").c_str(), nullptr,
                             TARNEL_FILE_OVERWRITE, nullptr, nullptr),
            TARNEL_OK);
  struct stat info {};
  ASSERT_EQ(::stat(file("a.txt.hex").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  tarnel_options options;
  tarnel_options_init(&options);
  options.password = "key";
  options.password_length = 3;
  const int xor_method = tarnel_method_lookup("xor");
  ASSERT_EQ(tarnel_code_file(xor_method, TARNEL_ENCODE, file("a.txt").c_str(),
                             file("a.xor").c_str(), 0, &options, nullptr),
            TARNEL_OK);
  ASSERT_EQ(::stat(file("a.xor").c_str(), &info), 0);
  // A new encoded file gets ordinary access: 0644 is both the source's mode and what 0666 leaves
  // under this umask.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(tarnel_code_file(xor_method, TARNEL_DECODE, file("a.xor").c_str(),
                             file("plain.txt").c_str(), 0, &options, nullptr),
            TARNEL_OK);
  ASSERT_EQ(::stat(file("plain.txt").c_str(), &info), 0);
  // The encoded file it came from is 0644, so the narrower mode is due to decoding with a password
  // and not copied from the source.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::umask(mask);
}

// A job that fails or is cancelled leaves nothing behind, and an old file of the output's
// name as it was.
TEST_F(TarnelFiles, NothingIsLeftBehindOnFailure) {
  const bytes text = make_corpus(corpus_kind::text, 2 << 20);
  write(file("big.txt"), text);
  write(file("bad.hex"), bytes{'4', '1', 'q', 'q'});
  const bytes old = {'k', 'e', 'e', 'p'};
  write(file("kept"), old);
  const auto before = listing();

  const int lzss = tarnel_method_lookup("lzss");
  const int hex = tarnel_method_lookup("hex");
  const int addsub = tarnel_method_lookup("addsub");
  progress_log log;
  // Lets three reports pass and cancels at the fourth, when the job is already under way.
  log.cancel_at = 3;
  tarnel_options cancelling;
  tarnel_options_init(&cancelling);
  cancelling.progress = progress_log::record;
  cancelling.progress_user = &log;
  tarnel_options limited;
  tarnel_options_init(&limited);
  limited.output_limit = 10'000;
  struct failing_job {
    const char* name;
    int method;
    int direction;
    const char* source;
    const tarnel_options* options;
    int status;
  };
  // The last two rows fail at the source itself: one name does not exist, and the dot stands for
  // the test directory.
  const failing_job jobs[] = {
      {"malformed", hex, TARNEL_DECODE, "bad.hex", nullptr, TARNEL_MALFORMED_INPUT},
      {"cancelled", lzss, TARNEL_ENCODE, "big.txt", &cancelling, TARNEL_CANCELLED},
      {"output limit", lzss, TARNEL_ENCODE, "big.txt", &limited, TARNEL_OUTPUT_LIMIT},
      {"no password", addsub, TARNEL_ENCODE, "big.txt", nullptr, TARNEL_PASSWORD_NEEDED},
      {"no such source", lzss, TARNEL_ENCODE, "missing", nullptr, TARNEL_FILE_REFUSED},
      {"a directory", lzss, TARNEL_ENCODE, ".", nullptr, TARNEL_FILE_REFUSED},
  };
  for (const failing_job& job : jobs) {
    SCOPED_TRACE(job.name);
    tarnel_file_result result;
    tarnel_file_result_init(&result);
    // The flag allows replacing the file kept, so its presence cannot be the reason for a refusal
    // and each job reaches the failure it is meant to show.
    EXPECT_EQ(tarnel_code_file(job.method, job.direction, file(job.source).c_str(),
                               file("kept").c_str(), TARNEL_FILE_OVERWRITE, job.options, &result),
              job.status)
        << tarnel_last_error();
    // Nothing was allocated for a failed job, so there is no name to free.
    EXPECT_EQ(result.output_name, nullptr);
    EXPECT_STRNE(tarnel_last_error(), "");
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(read(file("kept")) == old);
  }
  // Calls 0 to 3 came from the cancelled job, and no report followed the cancelling one.
  EXPECT_EQ(log.calls, 4);
}

TEST_F(TarnelFiles, BadArguments) {
  write(file("a"), bytes{1, 2, 3});
  const int lzss = tarnel_method_lookup("lzss");
  EXPECT_EQ(tarnel_code_file(lzss, TARNEL_ENCODE, nullptr, nullptr, 0, nullptr, nullptr),
            TARNEL_BAD_ARGUMENT);
  // An empty output name is an error, unlike a null one, which asks for a derived name.
  EXPECT_EQ(tarnel_code_file(lzss, TARNEL_ENCODE, file("a").c_str(), "", 0, nullptr, nullptr),
            TARNEL_BAD_ARGUMENT);
  EXPECT_EQ(tarnel_code_file(lzss, TARNEL_ENCODE, file("a").c_str(), nullptr, 8, nullptr, nullptr),
            TARNEL_BAD_ARGUMENT);
  EXPECT_EQ(tarnel_code_file(-1, TARNEL_ENCODE, file("a").c_str(), nullptr, 0, nullptr, nullptr),
            TARNEL_UNKNOWN_METHOD);
  // The source as its own output, and a source that is not a regular file.
  EXPECT_EQ(tarnel_code_file(lzss, TARNEL_ENCODE, file("a").c_str(), file("a").c_str(),
                             TARNEL_FILE_OVERWRITE, nullptr, nullptr),
            TARNEL_FILE_REFUSED);
  // Reads like an empty file but is a device. File jobs take regular files only, and the error
  // text must point the caller to tarnel_code_stream.
  EXPECT_EQ(
      tarnel_code_file(lzss, TARNEL_ENCODE, "/dev/null", file("n").c_str(), 0, nullptr, nullptr),
      TARNEL_FILE_REFUSED);
  EXPECT_NE(std::string(tarnel_last_error()).find("tarnel_code_stream"), std::string::npos);
  EXPECT_TRUE(read(file("a")) == (bytes{1, 2, 3}));
  // Decoding a file whose name and bytes name no method.
  EXPECT_EQ(tarnel_code_file(-1, TARNEL_DECODE, file("a").c_str(), file("b").c_str(), 0, nullptr,
                             nullptr),
            TARNEL_FILE_REFUSED);
  // None of the refused jobs may have created an output, neither the derived name nor n or b.
  EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
}

}  // namespace
