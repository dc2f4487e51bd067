/// \file
/// Reading documents into Python objects: plain data straight through the
/// direct reader and its Python builder, any other document through the
/// tree-sitter reader's value and `to_py`. Run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/file_io/ops.hpp"
#include "tesk/nix/direct_reader.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/py_tools/py_builder.hpp"
#include "tesk/py_tools/py_convert.hpp"
#include "tesk/py_tools/py_source.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

/// Reads with `reader`, which must outlive it, following its read path. It
/// keeps the Python builder's key cache, and so references to strs, for its
/// whole life: never destroy one after the interpreter is finalised.
class PyReader {
 public:
  explicit PyReader(Tesk::Nix::Reader& reader) : reader_(reader) {}

  /// New Python objects of `source`. Throws as `Reader::parse` does, and
  /// UnicodeDecodeError for a string that is not UTF-8. Unless the last
  /// document was at least half as large, the direct path gives back the
  /// pages of the source's encoded copy that it has read (`forget_before`),
  /// and encodes it afresh if it gives up; the tree path
  /// drops the copy (`release_copy`) once the value holds all it needs,
  /// before the objects are built.
  py::object loads(SourceText& source, bool strict) {
    // After a document at least half this size, the allocator most likely
    // still holds the memory of that one's copy: pages given back now would
    // only fault in again, call after call.
    const bool forget_pages = source.bytes().size() / 2 > last_size_;
    last_size_ = source.bytes().size();
    const auto forget = [&source, forget_pages](const char* at) {
      if (forget_pages) source.forget_before(at);
    };
    if (std::optional<py::object> objects = reader_.read_direct(direct_, source.bytes(), forget))
      return *objects;
    source.restore();
    const Tesk::Nix::Reader::ShrinkWhenDone shrink(reader_);
    const Tesk::Nix::NixValue value = reader_.parse_with_tree(source.bytes(), strict);
    source.release_copy();
    return to_py<Tesk::Nix::NixValue>(value);
  }

  /// New Python objects of the file at `path`, read whole; throws as `loads`
  /// does, and std::invalid_argument when the file cannot be read.
  py::object load(const std::filesystem::path& path, bool strict) {
    const std::string content = FileIO::read(path);
    if (std::optional<py::object> objects = reader_.read_direct(direct_, content)) return *objects;
    const Tesk::Nix::Reader::ShrinkWhenDone shrink(reader_);
    return to_py<Tesk::Nix::NixValue>(reader_.parse_with_tree(content, strict));
  }

 private:
  Tesk::Nix::Reader& reader_;
  Tesk::Nix::DirectReader<PyBuilder> direct_;
  size_t last_size_ = 0;  // of the last source `loads` read
};

}  // namespace Tesk::PyTools
