// Password files: the key is the bytes up to the first zero byte, each CR LF read as LF.
#include "frame/password_file.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(PasswordFile, KeyRules) {
  struct key_case {
    std::string file;
    std::string key;
  };
  const key_case cases[] = {
      {"secret", "secret"},
      {"two\r\nlines\r\n", "two\nlines\n"},
      {"lone\rcr", "lone\rcr"},
      {std::string("stop\0here", 9), "stop"},
      {"", ""},
  };
  temp_dir dir;
  for (const key_case& c : cases) {
    write_file(dir.file("key"), to_bytes(c.file));
    std::string key = "unchanged";
    ASSERT_TRUE(read_password_file(dir.file("key"), key));
    EXPECT_EQ(key, c.key);
  }
}

TEST(PasswordFile, RefusesWhatIsNotAShortRegularFile) {
  temp_dir dir;
  write_file(dir.file("big"), bytes((1 << 20) + 1, 'k'));
  std::string key = "unchanged";
  for (const std::string& path : {dir.file("absent"), dir.path().string(), dir.file("big")}) {
    EXPECT_FALSE(read_password_file(path, key)) << path;
    EXPECT_EQ(key, "unchanged");
  }
}

}  // namespace
