// The file-backed hooks as a codec sees them: counting, 0xFF past the end, reset_input,
// input_size and end_of_input, the display the worker feeds, and lib_error's report.
#include <gtest/gtest.h>
#include <unistd.h>

#include "codec_io/error.h"
#include "frame/headless_services.h"
#include "frame/job_hooks.h"
#include "frame/strings.h"
#include "tests/support/test_support.h"

namespace {

// The job streams opened on a source file, with a headless window showing what happens.
class FileHooks : public ::testing::Test {
 protected:
  void open(const bytes& source) {
    write_file(dir.file("source"), source);
    ASSERT_TRUE(io->source_file.open(dir.file("source")));
    ASSERT_TRUE(io->dest_file.open(dir.file("dest")));
    install_job_hooks();
    io->window = &window;
    io->display = display_targets{&window.read_label, &window.written_label, &window.progress_bar};
    window.progress_bar.set_range(0, io->source_file.length());
    window.progress_bar.set_position(0);
    window.progress_bar.set_step(1);
    io->bytes_read = io->bytes_written = 0;
    start_display();
  }
  bytes close() {
    io->source_file.close();
    io->dest_file.close();
    publish_display();
    io->bytes_read = io->bytes_written = 0;
    return read_file(dir.file("dest"));
  }
  // The counters as the frame shows them: brought up to date with the streams first.
  std::int64_t reads() {
    settle_counters();
    return io->bytes_read;
  }
  std::int64_t writes() {
    settle_counters();
    return io->bytes_written;
  }
  void TearDown() override {
    io->source_file.close();
    io->dest_file.abandon();
    io->bytes_read = io->bytes_written = 0;
  }

  temp_dir dir;
  headless_services window;
  job_state<job_streams> io;
};

TEST_F(FileHooks, CountsReadsAndGivesFFPastTheEnd) {
  open(to_bytes("ab"));
  EXPECT_EQ(input_size(), 2);
  EXPECT_EQ(end_of_input(), 0);
  EXPECT_EQ(read_byte(), 'a');
  EXPECT_EQ(reads(), 1);
  EXPECT_EQ(read_byte(), 'b');
  EXPECT_EQ(end_of_input(), 1);
  // Past the end every read is still counted and gives 0xFF.
  EXPECT_EQ(read_byte(), 0xFF);
  EXPECT_EQ(read_byte(), 0xFF);
  EXPECT_EQ(reads(), 4);
  EXPECT_EQ(end_of_input(), 1);
  // write_byte keeps the low 8 bits.
  write_byte(0x141);
  write_byte(-1);
  EXPECT_EQ(writes(), 2);
  publish_display();
  EXPECT_EQ(window.read_label.text(), "4");
  EXPECT_EQ(window.written_label.text(), "2");
  EXPECT_EQ(hex_of(close()), "41 FF");
  // The labels keep the last counts while the counters are back at zero.
  EXPECT_EQ(window.read_label.value(), 4);
  EXPECT_EQ(reads(), 0);
}

TEST_F(FileHooks, EmptySourceIsAtItsEndAtOnce) {
  open({});
  EXPECT_EQ(input_size(), 0);
  EXPECT_EQ(end_of_input(), 1);
  EXPECT_EQ(read_byte(), 0xFF);
  EXPECT_TRUE(close().empty());
}

TEST_F(FileHooks, ResetInputStartsOverAndTellsTheWindow) {
  open(to_bytes("xyz"));
  read_byte();
  read_byte();
  reset_input();
  EXPECT_EQ(reads(), 0);
  // The label keeps the old count until the next read shows 1.
  EXPECT_EQ(window.read_label.value(), 2);
  EXPECT_EQ(end_of_input(), 0);
  EXPECT_EQ(read_byte(), 'x');
  EXPECT_EQ(reads(), 1);
  EXPECT_EQ(window.read_label.value(), 1);
  EXPECT_EQ(window.status(), string_table(string_id::position_reset));
  EXPECT_EQ(window.message_boxes(), std::vector<std::string>{"Reset"});
}

TEST_F(FileHooks, ProgressStepsOncePerReadAndStartsOverPastTheTop) {
  open(to_bytes("abc"));  // range 0 to 3
  struct step_case {
    int reads;
    std::int64_t position;
  };
  // 1, 2, 3, then a step past 3 goes back to 0, and so on.
  for (const step_case& c : {step_case{2, 2}, step_case{1, 3}, step_case{1, 0}, step_case{6, 2}}) {
    for (int i = 0; i < c.reads; ++i) read_byte();
    publish_display();
    EXPECT_EQ(window.progress_bar.position(), c.position) << "after " << reads() << " reads";
  }
  // A reset starts the counter over, not the bar.
  reset_input();
  read_byte();
  publish_display();
  EXPECT_EQ(window.progress_bar.position(), 3);
}

TEST_F(FileHooks, LongSourcesCountBeyondThirtyTwoBits) {
  // A sparse 5 GiB file costs nothing to make and shows the 64-bit length and end test.
  temp_dir sparse;
  const std::string path = sparse.file("big");
  write_file(path, {});
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t(5) << 30), 0);
  ASSERT_TRUE(io->source_file.open(path));
  install_job_hooks();
  EXPECT_EQ(input_size(), std::int64_t(5) << 30);
  EXPECT_EQ(end_of_input(), 0);
  io->source_file.close();
}

TEST_F(FileHooks, LargeSourcesKeepEveryByteInOrder) {
  // Several buffers' worth, so refills and flushes are crossed in both streams.
  bytes source(300000);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  open(source);
  while (!end_of_input()) write_byte(read_byte());
  EXPECT_EQ(reads(), 300000);
  EXPECT_TRUE(close() == source);
  EXPECT_EQ(window.progress_bar.position(), 300000);
  EXPECT_EQ(window.written_label.value(), 300000);
}

TEST_F(FileHooks, CursorHandsTheWindowBackEvenWhenTheCodecFails) {
  bytes source(200000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i % 251);
  open(source);
  set_lib_error_echo(false);
  try {
    hook_cursor io;
    // Past several buffer refills and flushes, then a failure with bytes still in the cursor.
    for (int i = 0; i < 150001; ++i) io.write_byte(io.read_byte());
    lib_error("stop here", "test()", 3);
  } catch (const coding_error&) {
  }
  set_lib_error_echo(true);
  EXPECT_EQ(reads(), 150001);
  EXPECT_EQ(writes(), 150001);
  // What the codec wrote before it failed reaches the file.
  EXPECT_TRUE(close() == bytes(source.begin(), source.begin() + 150001));
}

TEST(LibError, WritesTheReportAndEndsTheRoutineWithItsCode) {
  const std::string expected =
      "Error occured in Tarnel: \n(C++ Exception Handling disabled)\nBad input file\n"
      "Function: input_bit()\nCode: 3\n";
  EXPECT_EQ(lib_error_report("Bad input file", "input_bit()", 3), expected);
  testing::internal::CaptureStderr();
  try {
    lib_error("Bad input file", "input_bit()", 3);
    FAIL() << "lib_error returned";
  } catch (const coding_error& error) {
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.report, expected);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST(MemoryHooks, BehaveAsTheFileHooksDo) {
  const bytes input = to_bytes("hi");
  const memory_run run = run_in_memory(
      [] {
        write_byte(static_cast<int>(input_size()));
        while (!end_of_input()) write_byte(read_byte());
        write_byte(read_byte());  // past the end
        reset_input();
        write_byte(read_byte());
      },
      input);
  EXPECT_EQ(hex_of(run.output), "02 68 69 FF 68");
  EXPECT_EQ(run.reads_past_end, 1);
  EXPECT_EQ(run.resets, 1);
}

}  // namespace
