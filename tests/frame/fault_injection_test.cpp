// Every encoder and every decoder against a source that fails to read, or a destination that
// fails to write, at a chosen byte: at the first, inside the first buffer, and at and around
// every buffer boundary. Each job must end as a failure that names the file and the reason,
// or as a success when the fault lies beyond what the job moves; never a crash.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "codec_io/error.h"
#include "codecs/statistical/huffman.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "testing/faulty_syscalls.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::int64_t buffer = 64 * 1024;
const std::int64_t fault_points[] = {
    0, 1, 1000, buffer - 1, buffer, buffer + 1, 2 * buffer - 1, 2 * buffer, 2 * buffer + 1};

class FaultInjection : public ::testing::Test {
 protected:
  job_outcome run(MethodIndex method, job_direction direction, const std::string& source,
                  const std::string& dest) {
    window.clear_records();
    return run_job(file_job(window, method, source, dest), direction);
  }

  // Runs the job once cleanly to learn how many bytes it moves, then once per fault point in
  // each direction of I/O.
  void check_every_fault(MethodIndex method, job_direction direction, const std::string& source) {
    plan = stream_fault_plan{};
    ASSERT_EQ(run(method, direction, source, dir.file("clean")).result, job_outcome::kind::done);
    const std::int64_t read_total = plan.read_total;
    const std::int64_t write_total = plan.write_total;
    for (const bool on_read : {true, false}) {
      for (const std::int64_t at : fault_points) {
        SCOPED_TRACE(std::string(on_read ? "read" : "write") + " fails after " +
                     std::to_string(at));
        plan = stream_fault_plan{};
        plan.error = on_read ? EIO : ENOSPC;
        (on_read ? plan.read_budget : plan.write_budget) = at;
        const std::string dest = dir.file("faulty");
        const job_outcome outcome = run(method, direction, source, dest);
        if (at >= (on_read ? read_total : write_total)) {
          EXPECT_EQ(outcome.result, job_outcome::kind::done);
          continue;
        }
        EXPECT_EQ(outcome.result, job_outcome::kind::io_failed);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_NE(outcome.message.find(on_read ? source : dest), std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find(std::strerror(plan.error)), std::string::npos)
            << outcome.message;
        EXPECT_EQ(window.message_boxes().back(), outcome.message);
        EXPECT_EQ(window.status(), "Idle");
      }
    }
  }

  quiet_coding quiet;
  temp_dir dir;
  headless_services window;
  faulty_stream_syscalls syscalls;
  stream_fault_plan& plan = syscalls.plan();
};

// A source of a little over two buffers: text, runs and noise, so that every coder's output
// also spans a few buffers for the less effective ones.
bytes mixed_source() {
  bytes data = repeated("Faults come at the worst moment; the job must say so. ", 1500);
  data = data + repeat(20000, 'r');
  std::uint32_t x = 12345;
  for (int i = 0; i < 60000; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<std::uint8_t>(x >> 24));
  }
  return data;
}

TEST_F(FaultInjection, EveryEncoderAndDecoderEndsWithAClearError) {
  const std::string source = dir.file("source");
  write_file(source, mixed_source());
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    const MethodIndex method = index++;
    if (!entry.can(job_direction::encode)) continue;
    SCOPED_TRACE(entry.text);
    check_every_fault(method, job_direction::encode, source);
    if (!entry.can(job_direction::decode)) continue;
    plan = stream_fault_plan{};
    const std::string coded = dir.file("coded");
    ASSERT_EQ(run(method, job_direction::encode, source, coded).result, job_outcome::kind::done);
    check_every_fault(method, job_direction::decode, coded);
  }
}

}  // namespace
