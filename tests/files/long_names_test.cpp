// Output names at the filesystem's limit: a name the filesystem cannot take is refused before
// any work, and an existing file whose name is just within the limit is replaced as any other
// (the hidden names of the naming step are cut to fit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "files/file_job.h"
#include "frame/headless_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class LongNames : public ::testing::Test {
 protected:
  file_job_request request_for(const std::string& source, const std::string& dest) {
    file_job_request request;
    request.source = source;
    request.method = method_by_name("lzss");
    request.output = output_target::path;
    request.output_path = dest;
    request.replace = true;
    return request;
  }

  quiet_coding quiet;
  temp_dir dir;
};

TEST_F(LongNames, ANameJustWithinTheLimitIsReplaced) {
  const long most = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(most, 16);
  const std::string source = dir.file("source");
  write_file(source, repeated("a line of the source\n", 500));
  const std::string dest = dir.file(std::string(static_cast<std::size_t>(most), 'n'));
  write_file(dest, to_bytes("old"));
  class file_job job(request_for(source, dest));
  ASSERT_TRUE(job.prepare()) << job.result().messages.front();
  ASSERT_EQ(job.run(), 0) << job.result().messages.front();
  EXPECT_NE(read_file(dest), to_bytes("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST_F(LongNames, ANameBeyondTheLimitIsRefusedBeforeAnyWork) {
  const long most = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  const std::string source = dir.file("source");
  write_file(source, to_bytes("abc"));
  const std::string dest = dir.file(std::string(static_cast<std::size_t>(most) + 1, 'n'));
  class file_job job(request_for(source, dest));
  EXPECT_FALSE(job.prepare());
  ASSERT_EQ(job.result().messages.size(), 1u);
  EXPECT_NE(job.result().messages.front().find("File name too long"), std::string::npos)
      << job.result().messages.front();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

}  // namespace
