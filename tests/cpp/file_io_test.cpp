/*
 * Checks that whole files are read byte for byte, that unreadable paths give one fixed error, and
 * that the path type handles parents, joins and existence as expected. Tests that need real files
 * make them through a temporary directory object, which removes them when the test ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tesk/file_io/ops.hpp"

namespace fs = std::filesystem;
using Tesk::pathlib::Path;

namespace {

// The name depends only on the process id, so two objects alive at once would share the directory
// and the first destroyed would empty it for both.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tesk_file_io_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(path / name, std::ios::binary) << content;
    return path / name;
  }
};

TEST(file_io_test, read_returns_the_bytes_unchanged) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
  };
  // The explicit length of 6 keeps the bytes after the NUL.
  const Case cases[] = {
      {"empty", ""},
      {"text", "{ a = 1; }\n"},
      {"nul-and-invalid-utf8", std::string("a\0b\xff\r\n", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tesk::FileIO::read(dir.write(c.name, c.content)), c.content);
  }
}

TEST(file_io_test, read_refuses_missing_files_and_directories) {
  TempDir dir;
  for (const std::filesystem::path& path : {dir.path / "missing.nix", dir.path}) {
    SCOPED_TRACE(path.string());
    try {
      Tesk::FileIO::read(path);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file for reading: " + path.string());
    }
  }
}

TEST(file_io_test, parent_and_join_follow_the_platform_rules) {
  EXPECT_EQ(Path("/a/b/c").parent(), Path("/a/b"));
  // The root is its own parent and still has one, so an upward walk must also stop when the path
  // no longer changes.
  EXPECT_EQ(Path("/").parent(), Path("/"));
  EXPECT_TRUE(Path("/").has_parent());
  EXPECT_TRUE(Path("a").parent().empty());
  EXPECT_FALSE(Path("a").has_parent());
  EXPECT_EQ(Path("/x") / Path("libs"), Path("/x/libs"));
  EXPECT_EQ(Path("/x") / Path("/y"), Path("/y"));
}

TEST(file_io_test, a_regular_file_exists_but_is_no_directory) {
  TempDir dir;
  const Path libs(dir.write("libs", "").string());
  EXPECT_TRUE(libs.exists());
  EXPECT_TRUE(static_cast<bool>(libs));
  EXPECT_FALSE(libs.is_dir());
  EXPECT_TRUE(Path(dir.path.string()).is_dir());
  EXPECT_FALSE((Path(dir.path.string()) / Path("nothing")).exists());
}

}  // namespace
