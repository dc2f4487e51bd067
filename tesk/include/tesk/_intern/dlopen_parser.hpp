/// \file
/// Finds a tree-sitter grammar's language function in a shared library: in the
/// process, at a caller's path, at the path baked in at build time, at an
/// environment override, or in tesk's installed libs/ directory.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/file_io/ops.hpp"

namespace Tesk::Internal {

using Tesk::pathlib::Path;

/// A grammar's exported language function: no arguments, returns the
/// `TSLanguage` of the grammar.
using TSLangFn = const void* (*)();

/// The environment variable that overrides where the grammar of `symbol_name`
/// lives: `TESK_<NAME>_PARSER_SO` for the symbol `tree_sitter_<name>`, with
/// `<NAME>` the upper-case `<name>`.
inline std::string override_variable_for(std::string_view symbol_name) {
  constexpr std::string_view PREFIX = "tree_sitter_";
  if (symbol_name.starts_with(PREFIX)) symbol_name.remove_prefix(PREFIX.size());
  std::string variable = "TESK_";
  for (char c : symbol_name)
    variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  variable += "_PARSER_SO";
  return variable;
}

/// The first `libs` entry (of any kind) found walking up from the directory
/// of `source_file`, at most `max_levels` directories; empty when there is
/// none, or `preferred` itself when that is an existing directory.
inline Path find_libs_dir(const Path& preferred, const Path& source_file, int max_levels) {
  if (preferred.is_dir()) return preferred;
  Path dir = source_file.parent();
  for (int level = 0; level < max_levels; ++level) {
    Path candidate = dir / Path("libs");
    if (candidate.exists()) return candidate;
    if (!dir.has_parent() || dir.parent() == dir) break;
    dir = dir.parent();
  }
  return Path();
}

/// The `libs` directory to recover from: tesk's own, four levels above this
/// header as compiled, when it exists; else as `find_libs_dir` walks up from
/// `source_file`. Status queries that fail otherwise than by "not found"
/// throw std::filesystem::filesystem_error.
inline Path find_tesk_libs_dir(const Path& source_file, int max_levels) {
  const Path lucky_shot = Path(__FILE__).parent().parent().parent().parent() / Path("libs");
  return find_libs_dir(lucky_shot, source_file, max_levels);
}

namespace detail {

/// Which symbols have had their warning: eight named slots, then one flag
/// shared by every later symbol. Lives until the process ends.
struct WarningRegistry {
  struct Entry {
    const char* name = nullptr;
    std::atomic_flag flag;
  };
  static constexpr int SLOTS = 8;

  std::mutex claiming;
  Entry entries[SLOTS];
  int count = 0;
  std::atomic_flag overflow;
};

inline WarningRegistry& warning_registry() {
  // Never destroyed: a warning may still be looked up while statics die.
  static WarningRegistry* registry = new WarningRegistry();
  return *registry;
}

}  // namespace detail

/// The flag that records whether the warning for `symbol_name` was printed.
/// `symbol_name` is kept, not copied: it must live as long as the process.
/// Safe for concurrent callers.
inline std::atomic_flag& warning_emitted_for(const char* symbol_name) {
  detail::WarningRegistry& registry = detail::warning_registry();
  const std::lock_guard lock(registry.claiming);
  const int claimed =
      registry.count < detail::WarningRegistry::SLOTS ? registry.count : detail::WarningRegistry::SLOTS;
  for (int i = 0; i < claimed; ++i) {
    if (std::string_view(registry.entries[i].name) == symbol_name) return registry.entries[i].flag;
  }
  const int slot = registry.count++;
  if (slot >= detail::WarningRegistry::SLOTS) return registry.overflow;
  registry.entries[slot].name = symbol_name;
  return registry.entries[slot].flag;
}

/// Prints to stderr that `baked_path` has vanished, once per symbol name.
inline void emit_isolation_warning_once(const char* symbol_name, const char* baked_path) {
  if (warning_emitted_for(symbol_name).test_and_set()) return;
  std::fprintf(stderr,
               "[tesk] WARNING: baked parser path no longer exists:\n"
               "       %s\n"
               "       This usually means tesk was built inside an isolated build env\n"
               "       (pip/uv default) and the source tree has been cleaned up since.\n"
               "       Recovering by searching tesk's installed libs/ directory.\n"
               "       To avoid this entirely, rebuild with:  uv pip install --no-build-isolation ...\n",
               baked_path);
}

/// The file of the shared object (or executable) that holds `address`, a
/// function or object of the caller's; empty when the loader cannot tell.
inline Path file_holding(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return Path();
  return Path(info.dli_fname);
}

/// The language function `symbol_name` of a grammar library, searched in this
/// order: the libraries already in the process's global scope,
/// `user_override_path`, `baked_path` (a warning when it has vanished), the
/// `TESK_<NAME>_PARSER_SO` environment variable, and the `libs` directory that
/// `find_tesk_libs_dir(header_file, 6)` finds, joined with the file name of
/// `baked_path`. Null paths skip their step. Libraries opened are never
/// closed. Never returns null: throws std::runtime_error listing every path
/// tried when nothing yields the function.
inline TSLangFn dlopen_parser_with_recovery(const char* symbol_name, const char* baked_path,
                                            const char* user_override_path, const char* header_file) {
  if (void* in_process = dlsym(RTLD_DEFAULT, symbol_name)) return reinterpret_cast<TSLangFn>(in_process);

  std::vector<std::string> tried;
  const auto try_dlopen = [&](const std::string& path) -> TSLangFn {
    if (path.empty()) return nullptr;
    tried.push_back(path);
    if (!Path(path).exists()) return nullptr;
    // Local scope: the grammar's symbols stay out of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<TSLangFn>(dlsym(handle, symbol_name));
  };

  if (user_override_path != nullptr) {
    if (TSLangFn fn = try_dlopen(user_override_path)) return fn;
  }
  if (baked_path != nullptr) {
    if (TSLangFn fn = try_dlopen(baked_path)) return fn;
    if (!Path(baked_path).exists()) emit_isolation_warning_once(symbol_name, baked_path);
  }
  const std::string variable = override_variable_for(symbol_name);
  if (const char* from_env = std::getenv(variable.c_str())) {
    if (TSLangFn fn = try_dlopen(from_env)) return fn;
  }
  if (baked_path != nullptr && header_file != nullptr) {
    const Path libs_dir = find_tesk_libs_dir(Path(header_file), 6);
    if (!libs_dir.empty()) {
      if (TSLangFn fn = try_dlopen((libs_dir / Path(Path(baked_path).filename())).string())) return fn;
    }
  }

  std::string message = "tesk: failed to load tree-sitter parser symbol '";
  message += symbol_name;
  message += "'. Tried:";
  if (tried.empty()) message += " (no candidates \u2014 set " + variable + " or rebuild tesk)";
  for (const std::string& path : tried) message += "\n  - " + path;
  throw std::runtime_error(message);
}

}  // namespace Tesk::Internal
