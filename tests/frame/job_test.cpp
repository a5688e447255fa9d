// The job runner end to end on real files: what a finished job leaves, and every refusal and
// failure with what it tells the user and what it leaves on disk.
#include "frame/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "codec_io/error.h"
#include "frame/headless_services.h"
#include "frame/job_hooks.h"
#include "frame/strings.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex compression_heading = method_by_name("-- Compression --");
const MethodIndex lzari = method_by_name("lzari");
const MethodIndex rle2 = method_by_name("rle2");
const MethodIndex splay = method_by_name("splay");
const MethodIndex addsub = method_by_name("addsub");
const MethodIndex invert = method_by_name("invert");
const MethodIndex xor_entry = method_by_name("xor");
const MethodIndex nibble = method_by_name("nibble");

CodingJob job_of(const std::string& source, const std::string& dest, counter_label* read_label,
                 counter_label* written_label, MethodIndex method, const std::string& password,
                 progress_model* progress_bar) {
  CodingJob job;
  job.source_path = source;
  job.dest_path = dest;
  job.read_label = read_label;
  job.written_label = written_label;
  job.method = method;
  job.password = password;
  job.progress_bar = progress_bar;
  return job;
}

class Runner : public ::testing::Test {
 protected:
  job_outcome run(MethodIndex method, job_direction direction, const std::string& source,
                  const std::string& dest, const std::string& password = "key") {
    CodingJob job = job_of(source, dest, &window.read_label, &window.written_label, method,
                           password, &window.progress_bar);
    job.window = &window;
    job.length_label = &window.input_length;
    job.report_in_boxes = true;
    window.set_timer(ratio_timer_id, ratio_timer_period_ms);  // as the dialog does at the press
    return run_job(job, direction);
  }
  // The runner's promise on every way out.
  void expect_idle() {
    EXPECT_EQ(window.status(), "Idle");
    EXPECT_FALSE(window.timer_running());
    EXPECT_FALSE(window.job_running());
  }

  temp_dir dir;
  headless_services window;
};

TEST_F(Runner, FinishedJobLeavesTheCountsOnTheLabels) {
  write_file(dir.file("in"), to_bytes("hello"));
  const job_outcome outcome = run(invert, job_direction::encode, dir.file("in"), dir.file("out"));
  EXPECT_EQ(outcome.result, job_outcome::kind::done);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(hex_of(read_file(dir.file("out"))), "97 9A 93 93 90");
  EXPECT_EQ(window.read_label.text(), "5");
  EXPECT_EQ(window.written_label.text(), "5");
  EXPECT_EQ(window.progress_bar.upper(), 5);
  EXPECT_EQ(window.progress_bar.position(), 5);
  EXPECT_EQ(window.input_length.value(), 5);
  EXPECT_TRUE(window.message_boxes().empty());
  expect_idle();
}

TEST_F(Runner, XorAndAddSubGiveTheSameBytes) {
  write_file(dir.file("in"), to_bytes("same bytes either way"));
  for (job_direction direction : {job_direction::encode, job_direction::decode}) {
    ASSERT_EQ(run(addsub, direction, dir.file("in"), dir.file("a"), "pw").result,
              job_outcome::kind::done);
    ASSERT_EQ(run(xor_entry, direction, dir.file("in"), dir.file("x"), "pw").result,
              job_outcome::kind::done);
    EXPECT_TRUE(read_file(dir.file("a")) == read_file(dir.file("x")));
  }
}

// Refusals come before the destination is touched: a file already there keeps its bytes.
TEST_F(Runner, RefusalsLeaveTheDestinationAsItWas) {
  write_file(dir.file("in"), to_bytes("data"));
  mkdir(dir.file("folder").c_str(), 0700);
  struct refusal {
    const char* name;
    MethodIndex method;
    job_direction direction;
    std::string source;
    std::string password;
    std::string message;
  };
  const refusal cases[] = {
      {"no method selected", -1, job_direction::encode, dir.file("in"), "k",
       string_table(string_id::no_method)},
      {"index past the table", 20, job_direction::encode, dir.file("in"), "k",
       string_table(string_id::no_method)},
      {"heading", compression_heading, job_direction::encode, dir.file("in"), "k",
       "\"-- Compression --\" is a heading of the method list, not a method. Choose one of the "
       "methods below it."},
      {"nibble has no way back", nibble, job_direction::decode, dir.file("in"), "k",
       string_table(string_id::nibble_irreversible)},
      {"empty password", addsub, job_direction::encode, dir.file("in"), "",
       fill_text(string_table(string_id::password_needed), {"Add/Sub"})},
      {"directory as source", invert, job_direction::encode, dir.file("folder"), "k",
       fill_text(string_table(string_id::not_regular), {dir.file("folder")})},
  };
  for (const refusal& c : cases) {
    write_file(dir.file("out"), to_bytes("keep me"));
    window.clear_records();
    const job_outcome outcome = run(c.method, c.direction, c.source, dir.file("out"), c.password);
    EXPECT_EQ(outcome.result, job_outcome::kind::refused) << c.name;
    EXPECT_EQ(outcome.exit_code, 1) << c.name;
    EXPECT_EQ(window.message_boxes(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(to_text(read_file(dir.file("out"))), "keep me") << c.name;
    expect_idle();
  }
}

TEST_F(Runner, EmptySourceNeedsNoPassword) {
  write_file(dir.file("in"), {});
  EXPECT_EQ(run(addsub, job_direction::encode, dir.file("in"), dir.file("out"), "").result,
            job_outcome::kind::done);
  EXPECT_TRUE(read_file(dir.file("out")).empty());
}

TEST_F(Runner, MissingSourceCreatesNoDestination) {
  const job_outcome outcome =
      run(invert, job_direction::encode, dir.file("absent"), dir.file("out"));
  EXPECT_EQ(outcome.result, job_outcome::kind::open_failed);
  // The box names the file and the reason after the fixed text.
  EXPECT_EQ(window.message_boxes(),
            std::vector<std::string>{"Unable to open one or both of the files. " + outcome.detail});
  EXPECT_NE(outcome.detail.find(dir.file("absent")), std::string::npos);
  EXPECT_NE(outcome.detail.find("No such file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  expect_idle();
}

TEST_F(Runner, UnwritableDestinationIsAnOpenFailure) {
  write_file(dir.file("in"), to_bytes("x"));
  const job_outcome outcome =
      run(invert, job_direction::encode, dir.file("in"), dir.file("no/such/dir/out"));
  EXPECT_EQ(outcome.result, job_outcome::kind::open_failed);
  EXPECT_NE(outcome.detail.find("no/such/dir/out"), std::string::npos);
  expect_idle();
}

TEST_F(Runner, SameFileIsRefusedAndKept) {
  write_file(dir.file("in"), to_bytes("precious"));
  symlink(dir.file("in").c_str(), dir.file("link").c_str());
  for (const std::string& dest : {dir.file("in"), dir.file("link")}) {
    const job_outcome outcome = run(invert, job_direction::encode, dir.file("in"), dest);
    EXPECT_EQ(outcome.result, job_outcome::kind::refused) << dest;
    EXPECT_EQ(to_text(read_file(dir.file("in"))), "precious");
  }
  expect_idle();
}

TEST_F(Runner, SourceBeyondTheLengthHeaderIsRefused) {
  // A sparse file one byte longer than a 4-byte length can record.
  write_file(dir.file("huge"), {});
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), std::int64_t(1) << 32), 0);
  const job_outcome outcome = run(lzari, job_direction::encode, dir.file("huge"), dir.file("out"));
  EXPECT_EQ(outcome.result, job_outcome::kind::refused);
  EXPECT_NE(outcome.message.find("LZARI"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST_F(Runner, FullDiskEndsTheJobWithAnError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  bytes source(200000, 0x41);
  write_file(dir.file("in"), source);
  const job_outcome outcome = run(invert, job_direction::encode, dir.file("in"), "/dev/full");
  EXPECT_EQ(outcome.result, job_outcome::kind::io_failed);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.message.find("/dev/full"), std::string::npos);
  EXPECT_EQ(window.message_boxes().size(), 1u);
  expect_idle();
}

TEST_F(Runner, MalformedInputEndsTheJobNotTheProgram) {
  // A coded stream that announces one byte and holds none.
  write_file(dir.file("in"), from_hex("01 00 00 00 00 00 00 00"));
  set_lib_error_echo(false);
  const job_outcome outcome = run(splay, job_direction::decode, dir.file("in"), dir.file("out"));
  set_lib_error_echo(true);
  EXPECT_EQ(outcome.result, job_outcome::kind::coding_failed);
  EXPECT_EQ(outcome.exit_code, 3);
  ASSERT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(window.message_boxes()[0], outcome.message);
  EXPECT_EQ(outcome.message.rfind("Error occured in Tarnel: \n", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out")));
  expect_idle();
}

// A window whose message box, shown in the middle of a job, tries to start another one.
class impatient_window : public headless_services {
 public:
  void message_box(const std::string& text) override {
    headless_services::message_box(text);
    if (text == "Reset" && !second) {
      CodingJob job = job_of(source, dest, &read_label, &written_label, invert, "", &progress_bar);
      job.window = this;
      second = run_job(job, job_direction::encode);
    }
  }
  std::string source, dest;
  std::optional<job_outcome> second;
};

TEST_F(Runner, SecondJobIsRefusedWhileOneRuns) {
  impatient_window impatient;
  write_file(dir.file("in"), to_bytes("aaaabbbb"));
  impatient.source = dir.file("in");
  impatient.dest = dir.file("other");
  CodingJob job = job_of(dir.file("in"), dir.file("out"), &impatient.read_label,
                         &impatient.written_label, rle2, "", &impatient.progress_bar);
  job.window = &impatient;
  const job_outcome first = run_job(job, job_direction::encode);  // two passes: one reset
  ASSERT_TRUE(impatient.second.has_value());
  EXPECT_EQ(impatient.second->result, job_outcome::kind::refused);
  EXPECT_EQ(impatient.second->message, string_table(string_id::job_running));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other")));
  EXPECT_EQ(first.result, job_outcome::kind::done);
}

TEST_F(Runner, WorkerBodiesRunTheJobOnTheirThread) {
  write_file(dir.file("in"), to_bytes("abc"));
  auto job =
      std::make_unique<CodingJob>(job_of(dir.file("in"), dir.file("out"), &window.read_label,
                                         &window.written_label, invert, "", &window.progress_bar));
  std::optional<job_outcome> ended;
  job->on_end = [&ended](const job_outcome& outcome) { ended = outcome; };
  window.begin_thread([&job] { EXPECT_EQ(decode_job(std::move(job)), 0); });
  window.join();
  EXPECT_EQ(hex_of(read_file(dir.file("out"))), "9E 9D 9C");
  ASSERT_TRUE(ended.has_value());  // the outcome reaches the face that started the job
  EXPECT_EQ(ended->result, job_outcome::kind::done);
  expect_idle();
}

// A destination limit ends a job that would write more, within one buffer of it: a damaged
// stream cannot write on for ever.
TEST_F(Runner, ADestinationLimitEndsTheJob) {
  write_file(dir.file("in"), bytes(300000, 0x41));
  CodingJob job = job_of(dir.file("in"), dir.file("out"), &window.read_label, &window.written_label,
                         invert, "", &window.progress_bar);
  job.dest_limit = 1000;
  const job_outcome outcome = run_job(job, job_direction::decode);
  EXPECT_EQ(outcome.result, job_outcome::kind::limit_passed);
  EXPECT_EQ(outcome.exit_code, lib_error_code::bad_input);
  EXPECT_LE(read_file(dir.file("out")).size(), 1000u);
  expect_idle();
}

}  // namespace
