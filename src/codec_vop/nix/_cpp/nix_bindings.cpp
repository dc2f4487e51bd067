// The nix_bindings extension module: wiring only; the work lives in tesk.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tesk/collections/arena.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/py_tools/py_convert.hpp"

namespace py = pybind11;

namespace {

constexpr size_t ARENA_BLOCK_SIZE = 4096;

// Created by the module's first initialisation; the interpreter lock
// serialises every use. Never destroyed before process exit.
std::unique_ptr<Tesk::Nix::Reader> g_reader;

// Once the Python objects exist, the reader gives back what a large document
// took, on failure too.
struct ShrinkReaderAfter {
  ~ShrinkReaderAfter() { g_reader->shrink(); }
};

py::object loads(std::string_view source) {
  const ShrinkReaderAfter shrink;
  return Tesk::PyTools::to_py<Tesk::Nix::NixValue>(g_reader->parse(source));
}

py::object load(const std::string& filepath) {
  const ShrinkReaderAfter shrink;
  return Tesk::PyTools::to_py<Tesk::Nix::NixValue>(g_reader->parse_file(std::filesystem::path(filepath)));
}

// NixSyntaxError: a RuntimeError, and a ValueError as json's decode errors are.
py::handle make_syntax_error_class(py::module_& m) {
  const py::tuple bases = py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(PyExc_ValueError));
  auto cls = py::reinterpret_steal<py::object>(
      PyErr_NewException("nix_bindings.NixSyntaxError", bases.ptr(), nullptr));
  if (!cls) throw py::error_already_set();
  m.attr("NixSyntaxError") = cls;
  // Kept for the life of the process, as the module's translator is.
  return cls.release();
}

void raise_syntax_error(py::handle cls, const Tesk::Nix::SyntaxError& e) {
  py::object error = cls(e.what());
  error.attr("msg") = Tesk::Nix::SyntaxError::MESSAGE;
  error.attr("lineno") = e.lineno;
  error.attr("colno") = e.colno;
  error.attr("pos") = e.pos;
  PyErr_SetObject(cls.ptr(), error.ptr());
}

std::string write_nix(const py::object& obj, size_t indent, bool sort_keys, bool inline_lists,
                      bool inline_arrays, size_t max_inline) {
  CollectionsVop::Arena arena(ARENA_BLOCK_SIZE);
  const auto value = Tesk::PyTools::from_py<Tesk::Nix::NixValue>(obj, arena);
  const Tesk::Nix::Writer writer(Tesk::Nix::WriterConfig{
      .indent_spaces = indent,
      .sort_keys = sort_keys,
      .inline_lists = inline_lists,
      .inline_arrays = inline_arrays,
      .max_inline_list = max_inline,
  });
  return writer.write(value);
}

py::str dumps(const py::object& obj, size_t indent, bool sort_keys, bool inline_lists, bool inline_arrays,
              size_t max_inline) {
  return Tesk::PyTools::detail::decode_utf8(
      write_nix(obj, indent, sort_keys, inline_lists, inline_arrays, max_inline));
}

[[noreturn]] void raise_os_error(const std::string& filepath) {
  const int saved_errno = errno;
  py::object path = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(filepath.data(), static_cast<Py_ssize_t>(filepath.size())));
  if (!path) throw py::error_already_set();
  errno = saved_errno;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

// The whole text exists before the file is opened, so a conversion error
// leaves an existing file untouched; a failed write or close is an OSError.
void dump(const py::object& obj, const std::string& filepath, size_t indent, bool sort_keys,
          bool inline_lists, bool inline_arrays, size_t max_inline) {
  const std::string text = write_nix(obj, indent, sort_keys, inline_lists, inline_arrays, max_inline);
  // A NUL would end the name early and truncate another file.
  std::FILE* file = filepath.find('\0') == std::string::npos ? std::fopen(filepath.c_str(), "wb") : nullptr;
  if (file == nullptr)
    throw py::value_error("Cannot open file for writing: " + Tesk::FileIO::printable_path(filepath));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    if (!written) errno = write_errno;
    raise_os_error(filepath);
  }
}

}  // namespace

PYBIND11_MODULE(nix_bindings, m, py::multiple_interpreters::not_supported()) {
  g_reader = std::make_unique<Tesk::Nix::Reader>(ARENA_BLOCK_SIZE);
  m.doc() = "Fast Nix data reader and writer implemented in C++";

  static const py::handle syntax_error = make_syntax_error_class(m);
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Tesk::Nix::NestingTooDeep& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const Tesk::Nix::SyntaxError& e) {
      raise_syntax_error(syntax_error, e);
    }
  });

  m.def("loads", &loads, py::arg("source"), "Parse a Nix string and return a Python dict.");
  m.def("load", &load, py::arg("filepath"), "Parse a Nix file and return a Python dict.");

  m.def("dumps", &dumps, py::arg("obj"), py::arg("indent") = 2, py::arg("sort_keys") = false,
        py::arg("inline_lists") = true, py::arg("inline_arrays") = true, py::arg("max_inline") = 8,
        "Serialize a Python dict to a Nix string.");
  m.def("dump", &dump, py::arg("obj"), py::arg("filepath"), py::arg("indent") = 2,
        py::arg("sort_keys") = false, py::arg("inline_lists") = true, py::arg("inline_arrays") = true,
        py::arg("max_inline") = 8, "Serialize a Python dict and write to a Nix file.");
}
