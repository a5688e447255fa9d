// One version everywhere: what both programs print, the manual pages, the newest entry of
// debian/changelog and the package that CPack builds all agree with the project's version
// in the top CMakeLists.txt (ZORVAK_VERSION). The About box is checked by the dialog's test.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

const std::string version = ZORVAK_VERSION;

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The value of set(NAME "VALUE") in a CMake script, or empty.
std::string cmake_setting(const std::string& script, const std::string& name) {
  std::smatch match;
  const std::regex setting("set\\(" + name + " \"([^\"]*)\"\\)");
  return std::regex_search(script, match, setting) ? match[1].str() : std::string();
}

TEST(CliVersion, TheVersionIsThreeNumbers) {
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
}

TEST(CliVersion, BothProgramsPrintTheProjectVersion) {
  const process_result cli = run_cli({"--version"});
  EXPECT_EQ(cli.exit_code, 0) << cli.err;
  EXPECT_EQ(first_line(cli.out), "zorvak-cli " + version + " (Tarnel 2.0)");
#ifdef ZORVAK_DIALOG_PATH
  const process_result dialog =
      run_program(ZORVAK_DIALOG_PATH, {"--version"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(dialog.exit_code, 0) << dialog.err;
  EXPECT_EQ(dialog.out, "zorvak " + version + "\n");
#else
  GTEST_SKIP() << "the dialog is not built (no Qt 6): only zorvak-cli was checked";
#endif
}

TEST(CliVersion, TheManualPagesNameTheProjectVersion) {
  for (const char* page : {"cli/zorvak-cli.1", "shell/zorvak.1"}) {
    const std::string head = first_line(text_of(std::string(ZORVAK_SOURCE_DIR) + "/" + page));
    EXPECT_NE(head.find("\"Zorvak " + version + "\""), std::string::npos) << page << ": " << head;
  }
}

TEST(CliVersion, ThePackageAndTheChangelogCarryTheProjectVersion) {
  const std::string cpack = text_of(std::string(ZORVAK_BINARY_DIR) + "/CPackConfig.cmake");
  ASSERT_FALSE(cpack.empty()) << "no CPackConfig.cmake in " << ZORVAK_BINARY_DIR;
  EXPECT_EQ(cmake_setting(cpack, "CPACK_PACKAGE_VERSION"), version);
  const std::string release = cmake_setting(cpack, "CPACK_DEBIAN_PACKAGE_RELEASE");
  EXPECT_FALSE(release.empty());
  // The newest entry comes first; the package's version is the project's, then the release.
  const std::string changelog = text_of(std::string(ZORVAK_SOURCE_DIR) + "/debian/changelog");
  EXPECT_EQ(first_line(changelog).rfind("zorvak (" + version + "-" + release + ") ", 0), 0u)
      << first_line(changelog);
}

}  // namespace
