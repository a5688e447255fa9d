// The sealed container as zorvak-cli writes and checks it: its header byte by byte, round trips
// through files and pipes, and damage of every kind found by decode and test.
#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

constexpr std::size_t header_size = 40;

TEST(CliSeal, HeaderHoldsMagicMethodLengthsAndChecksums) {
  temp_dir dir;
  write_file(dir.file("digits"), to_bytes("123456789"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "invert", dir.file("digits")}).exit_code, 0);
  const bytes sealed = read_file(dir.file("digits.zvk"));
  ASSERT_EQ(sealed.size(), header_size + 9);
  const bytes header(sealed.begin(), sealed.begin() + header_size);
  // Magic, version 1, method 13 (Invert), check 1 (CRC-32C), flags 0, source length 9, coded
  // length 9, CRC-32C of "123456789" (E3069283, the polynomial's check value), CRC-32C of the
  // coded bytes, then the header's own CRC-32C.
  EXPECT_EQ(hex_of(bytes(header.begin(), header.begin() + 28)),
            "89 5A 56 4B 0D 0A 1A 0A 01 0D 01 00 09 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00");
  EXPECT_EQ(hex_of(bytes(header.begin() + 28, header.begin() + 32)), "83 92 06 E3");
  // The rest of the file is the raw coded stream, unchanged.
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "invert", dir.file("digits")}).exit_code, 0);
  EXPECT_TRUE(bytes(sealed.begin() + header_size, sealed.end()) ==
              read_file(dir.file("digits.invert")));
}

// CRC-32C one bit at a time: slow, and plainly right.
std::uint32_t crc32c_by_bits(const bytes& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

std::uint32_t field32(const bytes& file, std::size_t at) {
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
         static_cast<std::uint32_t>(file[at + 3]) << 24;
}

TEST(CliSeal, ChecksumsAgreeWithTheDefinitionAtEverySize) {
  temp_dir dir;
  // Sizes around the checksum's blocks (8 bytes; three lanes of 4 KiB) and the job's 64 KiB
  // buffers, with bytes that are not all alike.
  bytes noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<std::uint8_t>(state >> 16));
  }
  for (const std::size_t size : {1u, 7u, 8u, 12287u, 12288u, 12289u, 65536u, 65537u, 200000u}) {
    const bytes source(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(size));
    write_file(dir.file("in"), source);
    std::filesystem::remove(dir.file("in.zvk"));
    ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "invert", dir.file("in")}).exit_code, 0);
    const bytes sealed = read_file(dir.file("in.zvk"));
    EXPECT_EQ(field32(sealed, 28), crc32c_by_bits(source)) << size;
    EXPECT_EQ(field32(sealed, 32),
              crc32c_by_bits(bytes(sealed.begin() + header_size, sealed.end())))
        << size;
    EXPECT_EQ(field32(sealed, 36), crc32c_by_bits(bytes(sealed.begin(), sealed.begin() + 36)))
        << size;
  }
}

TEST(CliSeal, RoundTripsThroughFilesAndPipes) {
  temp_dir dir;
  const bytes source = repeated("sealed round trip ", 3000) + counting(0, 512);
  write_file(dir.file("in"), source);
  const std::map<std::string, std::string> key{{"ZORVAK_PASSWORD", "seal key"}};
  for (const char* method : {"arith", "huffman", "lzss", "lzw", "rle2", "xor", "uu"}) {
    std::filesystem::remove(dir.file("in.zvk"));
    ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", method, dir.file("in")}, key).exit_code, 0)
        << method;
    const bytes sealed = read_file(dir.file("in.zvk"));
    // Sealed to standard output from standard input: the same bytes as the file.
    cli_process::options o;
    o.args = {"encode", "-q", "--seal", "-m", method};
    o.input = source;
    o.env = key;
    const cli_process::result piped = cli_process::run(o);
    ASSERT_EQ(piped.exit_code, 0) << method << piped.err;
    EXPECT_TRUE(piped.out == sealed) << method;
    // Decoded from standard input, the method read from the header.
    o.args = {"decode", "-q"};
    o.input = sealed;
    const cli_process::result back = cli_process::run(o);
    ASSERT_EQ(back.exit_code, 0) << method << back.err;
    EXPECT_TRUE(back.out == source) << method;
    const process_result tested = run_cli({"test", dir.file("in.zvk")}, key);
    EXPECT_EQ(tested.exit_code, 0) << method;
    EXPECT_EQ(tested.out, dir.file("in.zvk") + ": OK\n");
  }
}

TEST(CliSeal, EverySingleBitFlipIsDetected) {
  temp_dir dir;
  write_file(dir.file("small"), to_bytes("a small sealed file, a small sealed file"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "lzss", dir.file("small")}).exit_code, 0);
  const bytes sealed = read_file(dir.file("small.zvk"));
  std::vector<std::string> args{"test", "-q"};
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    bytes flipped = sealed;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    args.push_back(dir.file("flip" + std::to_string(bit) + ".zvk"));
    write_file(args.back(), flipped);
  }
  const process_result tested = run_cli(args);
  EXPECT_NE(tested.exit_code, 0);
  EXPECT_TRUE(tested.out.empty()) << "no flipped file passes: " << tested.out.substr(0, 200);
  for (std::size_t i = 2; i < args.size(); ++i)
    EXPECT_TRUE(contains(tested.err, args[i] + "\"") || contains(tested.err, args[i] + ":"))
        << args[i] << " was not reported";
}

TEST(CliSeal, DamageIsExitThreeAndRemovesTheOutputUnlessKeepPartial) {
  temp_dir dir;
  const bytes source = repeated("damaged in the middle ", 2000);
  write_file(dir.file("doc"), source);
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "rle1", dir.file("doc")}).exit_code, 0);
  bytes sealed = read_file(dir.file("doc.zvk"));
  std::filesystem::remove(dir.file("doc"));

  struct damage {
    const char* name;
    bytes file;
    std::string said;
  };
  bytes changed = sealed;
  changed[header_size + (sealed.size() - header_size) / 2] ^= 0x20;
  bytes cut(sealed.begin(), sealed.end() - 7);
  bytes longer = sealed + to_bytes("trailing");
  bytes header_only(sealed.begin(), sealed.begin() + 20);
  bytes bad_header = sealed;
  bad_header[12] ^= 1;  // the source length
  for (const damage& d :
       {damage{"changed byte", changed, "damaged"}, damage{"cut short", cut, "damaged"},
        damage{"bytes appended", longer, "damaged"}, damage{"header cut", header_only, "cut short"},
        damage{"header changed", bad_header, "header is damaged"}}) {
    write_file(dir.file("doc.zvk"), d.file);
    const process_result decoded = run_cli({"decode", "-q", dir.file("doc.zvk")});
    EXPECT_EQ(decoded.exit_code, 3) << d.name << decoded.err;
    EXPECT_TRUE(contains(decoded.err, d.said)) << d.name << ": " << decoded.err;
    EXPECT_FALSE(exists(dir.file("doc"))) << d.name;
    const process_result tested = run_cli({"test", dir.file("doc.zvk")});
    EXPECT_EQ(tested.exit_code, 3) << d.name;
  }
  write_file(dir.file("doc.zvk"), changed);
  const process_result kept = run_cli({"decode", "-q", "--keep-partial", dir.file("doc.zvk")});
  EXPECT_EQ(kept.exit_code, 3);
  EXPECT_EQ(read_file(dir.file("doc")).size(), source.size());
}

TEST(CliSeal, TheHeaderDecidesTheMethodAndAWrongPasswordIsDamage) {
  temp_dir dir;
  write_file(dir.file("secret"), to_bytes("a secret worth sealing"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "addsub", dir.file("secret")},
                    {{"ZORVAK_PASSWORD", "right"}})
                .exit_code,
            0);
  const process_result other_method =
      run_cli({"decode", "-q", "-m", "lzss", "-c", dir.file("secret.zvk")});
  EXPECT_EQ(other_method.exit_code, 1);
  EXPECT_TRUE(contains(other_method.err, "Add/Sub")) << other_method.err;

  const process_result wrong =
      run_cli({"decode", "-q", "-o", dir.file("out"), dir.file("secret.zvk")},
              {{"ZORVAK_PASSWORD", "wrong"}});
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_TRUE(contains(wrong.err, "password")) << wrong.err;
  EXPECT_FALSE(exists(dir.file("out")));
  const process_result right =
      run_cli({"decode", "-q", "-m", "addsub", "-o", dir.file("out"), dir.file("secret.zvk")},
              {{"ZORVAK_PASSWORD", "right"}});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(to_text(read_file(dir.file("out"))), "a secret worth sealing");
}

// A source of one byte value codes each byte in no bits at all, so a length in the stream made
// larger decodes on for ever without reading: the sealed length stops it, and nothing stays.
TEST(CliSeal, AFlippedStreamLengthStopsAtTheSealedLength) {
  temp_dir dir;
  write_file(dir.file("same"), bytes(1000, 'a'));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "arith", dir.file("same")}).exit_code, 0);
  bytes sealed = read_file(dir.file("same.zvk"));
  sealed[header_size + 7] ^= 0x40;  // the top byte of the stream's 8-byte length
  write_file(dir.file("flipped.zvk"), sealed);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"test", dir.file("flipped.zvk")},
        std::vector<std::string>{"decode", "-o", dir.file("out"), dir.file("flipped.zvk")}}) {
    const process_result run = run_cli(command);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "decodes to more than the 1000 bytes sealed")) << run.err;
  }
  EXPECT_FALSE(exists(dir.file("out")));
}

// A raw stream whose header declares more than the output's filesystem can take is refused
// before anything is written, and the message says the file may be of another method.
TEST(CliSeal, ADeclaredLengthBeyondTheFreeSpaceIsRefused) {
  temp_dir dir;
  bytes huge(2000, 0x55);
  const std::uint8_t head[] = {0, 0, 0, 0, 0, 0, 0, 0x40, 0, 1, 0, 0};  // 2^62 bytes, a model
  std::copy(std::begin(head), std::end(head), huge.begin());
  write_file(dir.file("huge.arith"), huge);
  const process_result run = run_cli({"decode", dir.file("huge.arith")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(contains(run.err, "declares that it decodes to 4611686018427387904 bytes"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "may not be a file of Arithmetic at all")) << run.err;
  EXPECT_FALSE(exists(dir.file("huge")));
}

// An empty source needs no password: its output is empty under any.
TEST(CliSeal, AnEmptySourceNeedsNoPassword) {
  temp_dir dir;
  write_file(dir.file("empty"), bytes{});
  const process_result run = run_cli({"encode", "-m", "addsub", dir.file("empty")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(exists(dir.file("empty.addsub")));
  EXPECT_TRUE(read_file(dir.file("empty.addsub")).empty());
}

// A header whose own checksum holds but whose version, check or flags this program does not know
// names the field that is not known.
TEST(CliSeal, UnknownHeaderFieldsAreNamed) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "invert", dir.file("in")}).exit_code, 0);
  const bytes sealed = read_file(dir.file("in.zvk"));
  struct field {
    std::size_t at;
    const char* says;
  };
  for (const field& f :
       {field{8, "has version 2"}, field{10, "names check 2"}, field{11, "sets flags (2)"}}) {
    bytes changed = sealed;
    changed[f.at] = 2;
    const std::uint32_t crc = crc32c_by_bits(bytes(changed.begin(), changed.begin() + 36));
    for (int i = 0; i < 4; ++i) changed[36 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    write_file(dir.file("changed.zvk"), changed);
    const process_result run = run_cli({"test", dir.file("changed.zvk")});
    EXPECT_EQ(run.exit_code, 3) << f.says;
    EXPECT_TRUE(contains(run.err, f.says)) << run.err;
  }
}

}  // namespace
