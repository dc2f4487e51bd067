/// \file
/// The one reader the reader tests share, on the grammar from the build tree.
#pragma once

#include "tesk/nix/reader.hpp"

namespace test_support {

inline Tesk::Nix::Reader& shared_reader() {
  // The language is loaded once per process; load it from the build tree.
  static Tesk::Nix::Reader* instance = [] {
    Tesk::Nix::load_nix_language(NIX_PARSER_PATH);
    return new Tesk::Nix::Reader(4096);
  }();
  return *instance;
}

}  // namespace test_support
