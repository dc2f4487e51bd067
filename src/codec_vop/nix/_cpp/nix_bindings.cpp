// The nix_bindings extension module: wiring only; the work lives in tesk.
#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tesk/_intern/dlopen_parser.hpp"
#include "tesk/collections/arena.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/utf8_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/py_tools/py_convert.hpp"
#include "tesk/py_tools/py_errors.hpp"

namespace py = pybind11;

namespace {

constexpr size_t ARENA_BLOCK_SIZE = 4096;

// Created by the module's first initialisation; the interpreter lock
// serialises every use. Never destroyed before process exit.
std::unique_ptr<Tesk::Nix::Reader> g_reader;

// A string that is not UTF-8 shows only when it becomes a Python str; its
// place in the text, which `source` gives, is looked for then.
template <typename Source, typename Read>
py::object with_utf8_errors_located(Source source, Read read) {
  try {
    return read();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    const std::string text(source());
    if (const std::optional<size_t> pos = Tesk::Nix::invalid_utf8_in_strings(text))
      Tesk::PyTools::append_to_reason(e, Tesk::Nix::position_suffix(text, *pos));
    throw;
  }
}

py::object loads(std::string_view source) {
  const Tesk::Nix::Reader::ShrinkWhenDone shrink(*g_reader);
  return with_utf8_errors_located(
      [source] { return source; },
      [source] { return Tesk::PyTools::to_py<Tesk::Nix::NixValue>(g_reader->parse(source)); });
}

py::object load(const std::string& filepath) {
  const Tesk::Nix::Reader::ShrinkWhenDone shrink(*g_reader);
  const std::filesystem::path path(filepath);
  return with_utf8_errors_located(
      [&path] { return Tesk::FileIO::read(path); },
      [&path] { return Tesk::PyTools::to_py<Tesk::Nix::NixValue>(g_reader->parse_file(path)); });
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

// The whole text exists before the file is opened, so a conversion error
// leaves an existing file untouched.
void dump(const py::object& obj, const std::string& filepath, size_t indent, bool sort_keys,
          bool inline_lists, bool inline_arrays, size_t max_inline) {
  Tesk::FileIO::write(std::filesystem::path(filepath),
                      write_nix(obj, indent, sort_keys, inline_lists, inline_arrays, max_inline));
}

// Where the grammar library lies when both packages are installed:
// <site-packages>/tesk/libs/, beside this module's <site-packages>/codec_vop/nix/_cpp/.
std::string grammar_beside_package() {
  using Tesk::pathlib::Path;
  const Path module = Tesk::Internal::file_holding(&g_reader);
  if (module.empty()) return {};
  const Path site_packages = module.parent().parent().parent().parent();
  return (site_packages / Path("tesk") / Path("libs") / Path(Path(TESK_NIX_PARSER_BAKED_PATH).filename()))
      .string();
}

}  // namespace

PYBIND11_MODULE(nix_bindings, m, py::multiple_interpreters::not_supported()) {
  g_reader = std::make_unique<Tesk::Nix::Reader>(ARENA_BLOCK_SIZE, grammar_beside_package().c_str());
  m.doc() = "Fast Nix data reader and writer implemented in C++";
  Tesk::PyTools::register_errors(m);

  m.def("loads", &loads, py::arg("source"), "Parse a Nix string and return a Python dict.");
  m.def("load", &load, py::arg("filepath"), "Parse a Nix file and return a Python dict.");

  m.def("dumps", &dumps, py::arg("obj"), py::arg("indent") = 2, py::arg("sort_keys") = false,
        py::arg("inline_lists") = true, py::arg("inline_arrays") = true, py::arg("max_inline") = 8,
        "Serialize a Python dict to a Nix string.");
  m.def("dump", &dump, py::arg("obj"), py::arg("filepath"), py::arg("indent") = 2,
        py::arg("sort_keys") = false, py::arg("inline_lists") = true, py::arg("inline_arrays") = true,
        py::arg("max_inline") = 8, "Serialize a Python dict and write to a Nix file.");
}
