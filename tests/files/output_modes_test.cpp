// The permission bits and owner of a finished output: a file that is replaced is never made
// readable by more users than before, and keeps its owner and group where the process may; a
// new file takes the source's bits, except a password decode's plaintext, which only its owner
// may read. Through the file layer (as both faces and the library run it) and zorvak-cli -f.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/file_job.h"
#include "frame/headless_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The umask of these tests, whatever the one they were started with.
class OutputModes : public ::testing::Test {
 protected:
  void SetUp() override { old_mask = ::umask(022); }
  void TearDown() override { ::umask(old_mask); }

  // Codes source into dest through the file layer; the output's status.
  int code(job_direction direction, const char* alias, const std::string& source,
           const std::string& dest, bool follow_symlink = true, const std::string& password = "") {
    file_job_request request;
    request.direction = direction;
    request.source = source;
    request.method = method_by_name(alias);
    request.output = output_target::path;
    request.output_path = dest;
    request.replace = true;
    request.follow_symlink = follow_symlink;
    if (!password.empty()) request.password_text = password;
    class file_job job(std::move(request));
    if (!job.prepare()) return job.result().status ? job.result().status : -1;
    return job.run();
  }

  std::string source_of_mode(mode_t mode, const std::string& name = "source") {
    const std::string path = dir.file(name);
    write_file(path, repeated("a line of the source file\n", 200));
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  quiet_coding quiet;
  temp_dir dir;
  mode_t old_mask = 0;
};

// A replaced file keeps whichever bits it and the source both have; a new file takes the
// source's (the umask aside, as gzip does).
TEST_F(OutputModes, ReplacedFilesAreNeverWidened) {
  struct row {
    mode_t source, old_file;  // 0: no old file
    mode_t expected;
  };
  const row rows[] = {
      {0644, 0600, 0600}, {0644, 0640, 0640}, {0640, 0604, 0600}, {0600, 0644, 0600},
      {0755, 0700, 0700}, {0644, 0, 0644},    {0640, 0, 0640},    {0604, 0, 0604},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << "source " << r.source << ", old " << r.old_file);
    const std::string source = source_of_mode(r.source);
    const std::string dest = dir.file("dest.lzss");
    fs::remove(dest);
    if (r.old_file) {
      write_file(dest, to_bytes("the old file"));
      ASSERT_EQ(::chmod(dest.c_str(), r.old_file), 0);
    }
    ASSERT_EQ(code(job_direction::encode, "lzss", source, dest), 0);
    EXPECT_EQ(mode_of(dest), r.expected);
  }
}

// A link followed to its target: the target keeps its bits, and the link stays a link.
TEST_F(OutputModes, ALinksTargetIsNeverWidened) {
  const std::string source = source_of_mode(0644);
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  write_file(target, to_bytes("the old target"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, link);
  ASSERT_EQ(code(job_direction::encode, "rle1", source, link), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_NE(read_file(target), to_bytes("the old target"));
}

// The plaintext of a password decode is its owner's alone, new or replacing; its ciphertext
// (and any other output) keeps the source's bits.
TEST_F(OutputModes, APasswordDecodeIsForItsOwnerOnly) {
  for (const char* alias : {"addsub", "xor"}) {
    SCOPED_TRACE(alias);
    const std::string plain = source_of_mode(0644);
    const std::string coded = dir.file("coded");
    fs::remove(coded);
    ASSERT_EQ(code(job_direction::encode, alias, plain, coded, true, "secret"), 0);
    EXPECT_EQ(mode_of(coded), 0644u);
    const std::string decoded = dir.file("decoded");
    fs::remove(decoded);
    ASSERT_EQ(code(job_direction::decode, alias, coded, decoded, true, "secret"), 0);
    EXPECT_EQ(mode_of(decoded), 0600u);
    EXPECT_EQ(read_file(decoded), read_file(plain));
    // Replacing a file that others could read.
    ASSERT_EQ(::chmod(decoded.c_str(), 0644), 0);
    ASSERT_EQ(code(job_direction::decode, alias, coded, decoded, true, "secret"), 0);
    EXPECT_EQ(mode_of(decoded), 0600u);
  }
  // Under a stricter umask, stricter still.
  ::umask(0277);
  const std::string coded = dir.file("coded");
  const std::string decoded = dir.file("decoded");
  fs::remove(decoded);
  ASSERT_EQ(code(job_direction::decode, "xor", coded, decoded, true, "secret"), 0);
  EXPECT_EQ(mode_of(decoded), 0400u);
}

// The command line's -f: a file of mode 600 stays 600 when the output of a 644 source replaces
// it.
TEST_F(OutputModes, TheCommandLineKeepsAReplacedFilesMode) {
  const std::string source = source_of_mode(0644, "notes.txt");
  const std::string dest = dir.file("notes.txt.lzss");
  write_file(dest, to_bytes("old"));
  ASSERT_EQ(::chmod(dest.c_str(), 0600), 0);
  const process_result run = run_cli({"encode", "-f", "-m", "lzss", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_NE(read_file(dest), to_bytes("old"));
}

// Replacing a file that belongs to another user: as root, the output keeps that file's owner
// and group.
TEST_F(OutputModes, AReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string source = source_of_mode(0644);
  const std::string dest = dir.file("dest");
  write_file(dest, to_bytes("old"));
  ASSERT_EQ(::chown(dest.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  ASSERT_EQ(code(job_direction::encode, "lzss", source, dest), 0);
  struct stat info {};
  ASSERT_EQ(::stat(dest.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 12345u);
  EXPECT_EQ(info.st_gid, 23456u);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
