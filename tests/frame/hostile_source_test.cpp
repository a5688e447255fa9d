// The runner against sources that do not hold still or are not files at all: sources that
// change during the job, pipes and descriptors the caller opened, files that report no size,
// FIFOs without a writer; and the ways a job can be ended from outside (a stop request, memory
// running out).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <thread>

#include "codec_io/error.h"
#include "codecs/statistical/huffman.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "frame/password_file.h"
#include "frame/strings.h"
#include "tests/support/test_support.h"

namespace {

MethodIndex method(const char* alias) {
  return method_by_name(alias);
}

class HostileSource : public ::testing::Test {
 protected:
  CodingJob job_for(MethodIndex m, const std::string& source, const std::string& dest) {
    return file_job(window, m, source, dest);
  }

  // A source file whose modification time lies in the past, so that a write during the job
  // shows in it whatever the clock's granularity.
  std::string old_source(const bytes& data) {
    const std::string path = dir.file("source");
    write_file(path, data);
    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  quiet_coding quiet;
  temp_dir dir;
  headless_services window;
};

// A source rewritten, truncated or grown while the job reads it is a failure, never a
// success with wrong bytes: in every kind of encoder (one pass, two passes, a length header).
TEST_F(HostileSource, ChangeDuringTheJobIsAFailure) {
  const bytes data = repeated("a source that holds still, until it does not. ", 9000);
  enum class change { overwrite, truncate, grow };
  for (const char* alias : {"arith", "huffman", "lzari", "lzhuf", "rle2", "lzss", "hex"}) {
    for (change how : {change::overwrite, change::truncate, change::grow}) {
      SCOPED_TRACE(std::string(alias) + " change " + std::to_string(static_cast<int>(how)));
      const std::string source = old_source(data);
      CodingJob job = job_for(method(alias), source, dir.file("out"));
      bool changed = false;
      job.source_tap = [&](std::span<const std::uint8_t>) {
        if (changed) return;
        changed = true;
        const int fd = ::open(source.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (how == change::overwrite) {
          EXPECT_EQ(::pwrite(fd, "XYZ", 3, static_cast<off_t>(data.size() - 10)), 3);
        } else if (how == change::truncate) {
          EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(data.size() / 2)), 0);
        } else {
          EXPECT_EQ(::pwrite(fd, "more", 4, static_cast<off_t>(data.size())), 4);
        }
        ::close(fd);
      };
      const job_outcome outcome = run_job(job, job_direction::encode);
      EXPECT_EQ(outcome.result, job_outcome::kind::io_failed);
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_NE(outcome.message.find("changed while it was being read"), std::string::npos)
          << outcome.message;
      EXPECT_NE(outcome.message.find(source), std::string::npos);
    }
  }
}

// A descriptor the caller opened is read from its current offset and written from its
// current offset, and neither is closed or truncated.
TEST_F(HostileSource, CallerDescriptorsStartWhereTheyStand) {
  write_file(dir.file("in"), to_bytes("HEADERabc"));
  write_file(dir.file("out"), to_bytes("PREFIX"));
  const int in = ::open(dir.file("in").c_str(), O_RDONLY);
  const int out = ::open(dir.file("out").c_str(), O_WRONLY);
  ASSERT_EQ(::lseek(in, 6, SEEK_SET), 6);
  ASSERT_EQ(::lseek(out, 6, SEEK_SET), 6);
  CodingJob job = job_for(method("rle2"), "in", "out");  // two passes over the three bytes
  job.source_fd = in;
  job.dest_fd = out;
  bytes seen, sent;
  job.source_tap = [&](std::span<const std::uint8_t> b) {
    seen.insert(seen.end(), b.begin(), b.end());
  };
  job.dest_tap = [&](std::span<const std::uint8_t> b) {
    sent.insert(sent.end(), b.begin(), b.end());
  };
  EXPECT_EQ(run_job(job, job_direction::encode).result, job_outcome::kind::done);
  EXPECT_EQ(to_text(seen), "abc");  // once, though the encoder read it twice
  EXPECT_EQ(hex_of(sent), "00 61 62 63");
  EXPECT_EQ(hex_of(read_file(dir.file("out"))), hex_of(to_bytes("PREFIX") + sent));
  EXPECT_EQ(window.input_length.value(), 3);
  EXPECT_NE(::fcntl(in, F_GETFD), -1);
  EXPECT_NE(::fcntl(out, F_GETFD), -1);
  ::close(in);
  ::close(out);
}

// A destination behind a header of its caller's: every byte lands where it belongs across the
// short first block that brings later writes onto page boundaries.
TEST_F(HostileSource, DestinationBehindAHeaderGetsEveryByte) {
  const bytes data = repeated("behind a header ", 20000);
  write_file(dir.file("in"), data);
  write_file(dir.file("out"), repeat(40, 'H'));
  const int out = ::open(dir.file("out").c_str(), O_WRONLY);
  ASSERT_EQ(::lseek(out, 40, SEEK_SET), 40);
  CodingJob job = job_for(method("invert"), dir.file("in"), "out");
  job.dest_fd = out;
  EXPECT_EQ(run_job(job, job_direction::encode).result, job_outcome::kind::done);
  ::close(out);
  EXPECT_TRUE(read_file(dir.file("out")) ==
              repeat(40, 'H') +
                  code_in_memory(method("invert"), job_direction::encode, data).output);
}

// A pipe is read to its end by the one-pass methods and refused, before anything is written,
// by those that need a second pass or the length.
TEST_F(HostileSource, PipeSourcesRunWhereTheMethodAllows) {
  const bytes data = repeated("piped text ", 20000);  // more than a pipe buffer holds
  std::signal(SIGPIPE, SIG_IGN);  // the feeder of a refused job meets a closed pipe
  for (const char* alias : {"lzss", "dmc", "hex", "uu", "huffman", "lzari"}) {
    SCOPED_TRACE(alias);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread feeder([&, w = fds[1]] {
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t put = ::write(w, data.data() + done, data.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(w);
    });
    CodingJob job = job_for(method(alias), "standard input", dir.file("out"));
    job.source_fd = fds[0];
    const job_outcome outcome = run_job(job, job_direction::encode);
    if (find_method(method(alias))->needs_file(job_direction::encode)) {
      EXPECT_EQ(outcome.result, job_outcome::kind::refused);
      EXPECT_EQ(outcome.message, fill_text(string_table(string_id::source_needs_file),
                                           {"standard input", find_method(method(alias))->text}));
      EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    } else {
      EXPECT_EQ(outcome.result, job_outcome::kind::done) << outcome.message;
      const memory_run direct = code_in_memory(method(alias), job_direction::encode, data);
      EXPECT_EQ(read_file(dir.file("out")), direct.output);
      EXPECT_EQ(window.read_label.value(), static_cast<std::int64_t>(data.size()));
    }
    ::close(fds[0]);  // a refused job leaves the feeder blocked until the pipe has no reader
    feeder.join();
    std::filesystem::remove(dir.file("out"));
  }
}

// A file that reports a size of 0 but holds data is read to its real end.
TEST_F(HostileSource, FileWithoutASizeIsReadToItsEnd) {
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  const job_outcome outcome =
      run_job(job_for(method("hex"), "/proc/self/status", dir.file("out")), job_direction::encode);
  ASSERT_EQ(outcome.result, job_outcome::kind::done) << outcome.message;
  const bytes hex = read_file(dir.file("out"));
  EXPECT_GT(hex.size(), 100u);
  EXPECT_NE(to_text(hex).find(hex_of(to_bytes("Name:")).substr(0, 2)), std::string::npos);
  const job_outcome refused = run_job(
      job_for(method("lzari"), "/proc/self/status", dir.file("out2")), job_direction::encode);
  EXPECT_EQ(refused.result, job_outcome::kind::refused);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out2")));
}

// A FIFO with no writer, as the source or as the password file, is refused at once.
TEST_F(HostileSource, FifoWithoutAWriterIsRefusedAtOnce) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const job_outcome outcome =
      run_job(job_for(method("lzss"), fifo, dir.file("out")), job_direction::encode);
  EXPECT_EQ(outcome.result, job_outcome::kind::refused);
  EXPECT_EQ(outcome.message, fill_text(string_table(string_id::not_regular), {fifo}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  std::string password = "kept";
  EXPECT_FALSE(read_password_file(fifo, password));
  EXPECT_EQ(password, "kept");
}

// A stop request ends the job at its next buffer, whatever the method; the job says so and
// shows no box; the next job runs normally.
TEST_F(HostileSource, StopEndsTheJobAtTheNextBuffer) {
  write_file(dir.file("in"), repeated("stop me ", 40000));
  for (const char* alias : {"dmc", "lzss", "arith", "invert"}) {
    SCOPED_TRACE(alias);
    window.clear_records();
    CodingJob job = job_for(method(alias), dir.file("in"), dir.file("out"));
    job.source_tap = [](std::span<const std::uint8_t>) { request_job_stop(); };
    const job_outcome outcome = run_job(job, job_direction::encode);
    EXPECT_EQ(outcome.result, job_outcome::kind::stopped);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_LE(window.read_label.value(), 65536 * 2);
    for (const std::string& box : window.message_boxes()) EXPECT_EQ(box, "Reset");
    EXPECT_EQ(window.status(), "Idle");
  }
  request_job_stop();  // a request while no job runs is forgotten
  EXPECT_EQ(run_job(job_for(method("lzss"), dir.file("in"), dir.file("out")), job_direction::encode)
                .result,
            job_outcome::kind::done);
}

// Memory that runs out anywhere in the job ends it with code 2 and the library's report.
TEST_F(HostileSource, MemoryRunningOutIsReported) {
  write_file(dir.file("in"), repeated("memory ", 30000));
  CodingJob job = job_for(method("lzss"), dir.file("in"), dir.file("out"));
  job.source_tap = [](std::span<const std::uint8_t>) { throw std::bad_alloc(); };
  const job_outcome outcome = run_job(job, job_direction::encode);
  EXPECT_EQ(outcome.result, job_outcome::kind::coding_failed);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.message, lib_error_report("Memory allocation failed", "run_job()", 2));
  EXPECT_EQ(window.message_boxes(), std::vector<std::string>{outcome.message});
  EXPECT_EQ(window.status(), "Idle");
}

}  // namespace
