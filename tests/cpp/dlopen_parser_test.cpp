/*
 * Checks where the loader finds a tree-sitter grammar function and what it reports when it finds
 * none. Copies of one grammar library under different file names stand for the candidates, so the
 * file that holds the returned function tells which candidate won. The fixture gives each test its
 * own folder and clears the override variables. State that lasts for the whole process, such as
 * loaded libraries and warn-once flags, is kept apart by using different symbol names. Further
 * tests call the libs directory search, the flag registry and the variable naming directly.
 */
#include "tesk/_intern/dlopen_parser.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Tesk::Internal::dlopen_parser_with_recovery;
using Tesk::Internal::TSLangFn;
using Tesk::pathlib::Path;

namespace {

// The fixed part of the warning, after the line with the baked path. The test compares captured
// stderr byte for byte, so a change to the loader's wording or indentation must be repeated here.
const std::string WARNING_TAIL =
    "       This usually means tesk was built inside an isolated build env\n"
    "       (pip/uv default) and the source tree has been cleaned up since.\n"
    "       Recovering by searching tesk's installed libs/ directory.\n"
    "       To avoid this entirely, rebuild with:  uv pip install --no-build-isolation ...\n";

/// A temporary folder for copies of the stand-in grammar, and a clean slate
/// of override variables.
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("tesk_loader_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A value inherited from the shell or left by an earlier test would add a candidate to the
    // search.
    for (const char* variable : {"TESK_FAKE_PARSER_SO", "TESK_ONCE_PARSER_SO", "TESK_ABSENT_PARSER_SO"}) {
      ::unsetenv(variable);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies are separate files, so dlopen loads each as its own library although the contents are
  // equal.
  std::string copy_of_fake(const std::string& name) const {
    fs::copy_file(FAKE_GRAMMAR_PATH, dir_ / name);
    return (dir_ / name).string();
  }
  // Only builds the path and creates nothing.
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }

  /// The library file that holds `fn`.
  static std::string library_of(TSLangFn fn) {
    // Zeroed first, so that a failed dladdr leaves a null file name, which becomes an empty string
    // below.
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(fn), &info), 0);
    return info.dli_fname == nullptr ? "" : info.dli_fname;
  }

  /// The message of the loader's failure.
  static std::string failure_of(const char* symbol, const char* baked, const char* override_path) {
    try {
      dlopen_parser_with_recovery(symbol, baked, override_path, __FILE__);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Reached only when no exception was thrown; the empty result then fails the caller's
    // comparison too.
    ADD_FAILURE() << "the search succeeded";
    return "";
  }

  fs::path dir_;
};

TEST_F(LoaderTest, grammar_in_process_is_used_without_touching_files) {
  // RTLD_GLOBAL puts the symbol in the scope that process-wide lookups search. The handle is never
  // closed, so it stays there for later tests, which ask for other symbols.
  ASSERT_NE(dlopen(GLOBAL_GRAMMAR_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr);
  testing::internal::CaptureStderr();
  const TSLangFn fn =
      dlopen_parser_with_recovery("tree_sitter_global", missing("gone.so").c_str(), nullptr, __FILE__);
  // Silence shows that the baked path, which does not exist, was not even reported as missing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fs::path(library_of(fn)), fs::path(GLOBAL_GRAMMAR_PATH));
}

TEST_F(LoaderTest, caller_override_then_baked_path_then_environment) {
  const std::string override_path = copy_of_fake("override.so");
  const std::string baked = copy_of_fake("baked.so");
  const std::string from_env = copy_of_fake("env.so");
  ::setenv("TESK_FAKE_PARSER_SO", from_env.c_str(), 1);
  testing::internal::CaptureStderr();
  // The calls drop one candidate at a time: with all three present the override wins, without it
  // the baked path, and without both the variable's file.
  EXPECT_EQ(library_of(dlopen_parser_with_recovery("tree_sitter_fake", baked.c_str(), override_path.c_str(),
                                                   __FILE__)),
            override_path);
  EXPECT_EQ(library_of(dlopen_parser_with_recovery("tree_sitter_fake", baked.c_str(), nullptr, __FILE__)),
            baked);
  EXPECT_EQ(library_of(dlopen_parser_with_recovery("tree_sitter_fake", nullptr, nullptr, __FILE__)),
            from_env);
  // A baked path that exists gives no warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The warning is given once per symbol in a process, so this test needs a symbol that no other
// test uses.
TEST_F(LoaderTest, missing_baked_path_warns_once_then_uses_the_environment) {
  const std::string baked = missing("vanished.so");
  const std::string from_env = copy_of_fake("env.so");
  ::setenv("TESK_ONCE_PARSER_SO", from_env.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(library_of(dlopen_parser_with_recovery("tree_sitter_once", baked.c_str(), nullptr, __FILE__)),
            from_env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tesk] WARNING: baked parser path no longer exists:\n       " + baked + "\n" + WARNING_TAIL);
  testing::internal::CaptureStderr();
  // The same call again: the path is still missing, but the flag set by the first call keeps the
  // loader quiet.
  EXPECT_EQ(library_of(dlopen_parser_with_recovery("tree_sitter_once", baked.c_str(), nullptr, __FILE__)),
            from_env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoaderTest, recovery_finds_the_grammar_in_tesk_libs) {
  const Path libs = Tesk::Internal::find_tesk_libs_dir(Path(__FILE__), 6);
  ASSERT_FALSE(libs.empty()) << "the checkout's tesk/libs is the quick guess";
  // Recovery looks in libs for the file name of the baked path, so the copy and the missing path
  // must share this name. The process id keeps it from clashing with a real library there.
  const std::string name = "tesk_loader_recovery_" + std::to_string(::getpid()) + ".so";
  fs::copy_file(FAKE_GRAMMAR_PATH, libs / Path(name));
  testing::internal::CaptureStderr();
  const TSLangFn fn =
      dlopen_parser_with_recovery("tree_sitter_fake", missing(name).c_str(), nullptr, __FILE__);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::path(library_of(fn)), libs / Path(name));
  // The copy lies outside the fixture's folder, so TearDown does not remove it.
  fs::remove(libs / Path(name));
}

TEST_F(LoaderTest, failure_lists_every_path_tried_in_order) {
  const std::string recovered_dir = Tesk::Internal::find_tesk_libs_dir(Path(__FILE__), 6).string();
  // This library opens but lacks the symbol asked for, so it is listed as tried and the search
  // goes on.
  const std::string opens_without_symbol = copy_of_fake("baked.so");
  const std::string nowhere = missing("nowhere.so");
  const std::string opening = "tesk: failed to load tree-sitter parser symbol 'tree_sitter_absent'. Tried:";
  struct Case {
    const char* name;
    const char* baked;
    const char* override_path;
    const char* from_env;
    std::string expected;
  };
  // In the first row the same missing file is both override and variable, and it is listed twice,
  // before and after the baked path. Without a baked path there is no file name to look for in
  // libs, so the last row has no candidates at all.
  const Case cases[] = {
      {"every-step", opens_without_symbol.c_str(), nowhere.c_str(), nowhere.c_str(),
       opening + "\n  - " + nowhere + "\n  - " + opens_without_symbol + "\n  - " + nowhere + "\n  - " +
           recovered_dir + "/baked.so"},
      {"empty-override-is-skipped", opens_without_symbol.c_str(), "", nullptr,
       opening + "\n  - " + opens_without_symbol + "\n  - " + recovered_dir + "/baked.so"},
      {"no-candidates", nullptr, nullptr, nullptr,
       opening + " (no candidates \u2014 set TESK_ABSENT_PARSER_SO or rebuild tesk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable outlives a row, so a null must remove what an earlier row set.
    if (c.from_env != nullptr) {
      ::setenv("TESK_ABSENT_PARSER_SO", c.from_env, 1);
    } else {
      ::unsetenv("TESK_ABSENT_PARSER_SO");
    }
    EXPECT_EQ(failure_of("tree_sitter_absent", c.baked, c.override_path), c.expected);
  }
}

TEST_F(LoaderTest, libs_search_prefers_the_quick_guess_then_walks_up) {
  fs::create_directories(dir_ / "a" / "b" / "c");
  fs::create_directories(dir_ / "quick");
  std::ofstream(dir_ / "a" / "libs") << "";  // any kind of file counts
  const Path anchor((dir_ / "a" / "b" / "c" / "reader.hpp").string());
  const Path nowhere(missing("no_quick_guess"));
  EXPECT_EQ(Tesk::Internal::find_libs_dir(Path((dir_ / "quick").string()), anchor, 6),
            Path((dir_ / "quick").string()));
  // The directories above the anchor are c, b and a, and libs lies in the third. A limit of 6
  // reaches it, a limit of 2 stops at b.
  EXPECT_EQ(Tesk::Internal::find_libs_dir(nowhere, anchor, 6), Path((dir_ / "a" / "libs").string()));
  EXPECT_TRUE(Tesk::Internal::find_libs_dir(nowhere, anchor, 2).empty());
  EXPECT_TRUE(Tesk::Internal::find_libs_dir(nowhere, Path("/reader.hpp"), 6).empty());
}

// Names used by earlier tests may already hold flags of their own, so only r0, r8 and r9 are
// compared: they give the same result however many places were taken, as long as one is left for
// r0.
TEST(warning_registry_test, names_beyond_the_eighth_share_one_flag) {
  // Literals live as long as the process, as the registry requires.
  const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"};
  std::vector<std::atomic_flag*> flags;
  for (const char* name : names) flags.push_back(&Tesk::Internal::warning_emitted_for(name));
  EXPECT_EQ(&Tesk::Internal::warning_emitted_for("r0"), flags[0]);
  EXPECT_NE(flags[0], flags[9]);
  EXPECT_EQ(flags[8], flags[9]);
  // test_and_set returns the previous value, so setting the flag through r8 must show when it is
  // read through r9.
  EXPECT_FALSE(flags[8]->test_and_set());
  EXPECT_TRUE(flags[9]->test_and_set());
}

// The tree_sitter_ prefix is dropped if present and the rest is put in upper case with its
// underscores kept; a name without the prefix is used whole.
TEST(override_variable_test, names_the_grammar_in_upper_case) {
  EXPECT_EQ(Tesk::Internal::override_variable_for("tree_sitter_nix"), "TESK_NIX_PARSER_SO");
  EXPECT_EQ(Tesk::Internal::override_variable_for("tree_sitter_c_sharp"), "TESK_C_SHARP_PARSER_SO");
  EXPECT_EQ(Tesk::Internal::override_variable_for("custom"), "TESK_CUSTOM_PARSER_SO");
}

}  // namespace
