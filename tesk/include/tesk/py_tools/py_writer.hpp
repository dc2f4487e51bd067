/// \file
/// The text the module's `dumps` and `dump` write: plain data straight from
/// the Python objects, anything else through a `NixValue`, into one buffer
/// kept from call to call. Used with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "tesk/collections/arena.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/py_tools/py_convert.hpp"
#include "tesk/py_tools/py_text.hpp"
#include "tesk/py_tools/py_value_view.hpp"
#include "tesk/text_buffer.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

/// Which way Python objects become text. `automatic` writes straight from
/// the objects and, where that gives up or meets any error, starts again
/// through a `NixValue`: its conversion runs before any writing, as it
/// always has, so it decides which error a value with several shows.
/// `direct` and `value` force one way, for the tests that compare them.
enum class WritePath { automatic, direct, value };

/// One per module. A call made from within another (by Python code that a
/// conversion or an os.PathLike runs) may reuse the buffer safely: the
/// direct writer runs no Python code, the value way fills the buffer only
/// once its conversion has finished, and `dump` copies the text before it
/// asks an os.PathLike for its path.
class PyWriter {
 public:
  explicit PyWriter(size_t arena_block_size) : arena_block_size_(arena_block_size) {}

  void set_path(WritePath path) { path_ = path; }

  /// `obj` as Nix text, in a new str. Throws what `Layout` and `from_py`
  /// throw, DirectWriteGaveUp on the forced direct path, and
  /// UnicodeDecodeError for a bytes key that is not UTF-8.
  py::str dumps(py::handle obj, const Nix::WriterConfig& cfg) {
    const TrimWhenDone trim(buffer_);
    const Encoding encoding = write(obj, cfg);
    const std::string_view text = buffer_.view();
    switch (encoding) {
      case Encoding::ascii: return str_from_ascii(text);
      case Encoding::utf8: return str_from_valid_utf8(text);
      case Encoding::bytes: break;
    }
    return detail::decode_utf8(text);
  }

  /// Writes `obj` as the whole content of the file at `filepath`, which
  /// `fs_path` takes. The text is complete before the path is looked at and
  /// the file opened, so an error in `obj` leaves any file as it was.
  void dump(py::handle obj, const py::object& filepath, const Nix::WriterConfig& cfg) {
    const TrimWhenDone trim(buffer_);
    write(obj, cfg);
    PyObject* path = filepath.ptr();
    if (PyUnicode_CheckExact(path) || PyBytes_CheckExact(path) || PyByteArray_CheckExact(path)) {
      FileIO::write(fs_path(filepath), buffer_.view());
      return;
    }
    // An os.PathLike's __fspath__ may call dumps, which reuses the buffer.
    const std::string text(buffer_.view());
    FileIO::write(fs_path(filepath), text);
  }

 private:
  // The buffer is kept from call to call, so that repeated large documents
  // do not fault its pages in again, and given back lazily: after a call
  // that used a sixteenth of a buffer grown past KEPT_FREELY, or when it grew
  // past KEPT_AT_MOST.
  static constexpr size_t KEPT_FREELY = size_t{16} << 20;
  static constexpr size_t KEPT_AT_MOST = size_t{256} << 20;

  struct TrimWhenDone {
    TextBuffer& buffer;
    ~TrimWhenDone() {
      const size_t capacity = buffer.capacity();
      if (capacity > KEPT_FREELY && (capacity > KEPT_AT_MOST || buffer.size() < capacity / 16))
        buffer.release();
    }
  };

  /// What the buffer is known to hold: bytes keys may make it any bytes.
  enum class Encoding { ascii, utf8, bytes };

  /// Fills the buffer with the text of `obj`.
  Encoding write(py::handle obj, const Nix::WriterConfig& cfg) {
    if (path_ != WritePath::value) {
      buffer_.clear();
      keys_.next_call();
      try {
        Nix::Layout<PyValueView> layout(cfg, PyValueView(keys_), buffer_);
        layout.value(obj.ptr(), 0, false);
        return layout.view().ascii() ? Encoding::ascii : Encoding::utf8;
      } catch (...) {
        if (path_ == WritePath::direct) throw;
      }
    }
    CollectionsVop::Arena arena(arena_block_size_);
    const auto value = from_py<Nix::NixValue>(py::reinterpret_borrow<py::object>(obj), arena);
    buffer_.clear();
    Nix::Writer(cfg).write_to(buffer_, value);
    return Encoding::bytes;
  }

  TextBuffer buffer_;
  BareKeyCache keys_;
  WritePath path_ = WritePath::automatic;
  size_t arena_block_size_;
};

}  // namespace Tesk::PyTools
