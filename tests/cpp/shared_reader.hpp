/// \file
/// The one reader the reader tests share, on the grammar from the build tree.
#pragma once

#include "tesk/nix/reader.hpp"

namespace test_support {

inline Tesk::Nix::Reader& shared_reader() {
  // The language is loaded once per process; load it from the build tree.
  static Tesk::Nix::Reader* instance = new Tesk::Nix::Reader(4096, NIX_PARSER_PATH);
  return *instance;
}

}  // namespace test_support
