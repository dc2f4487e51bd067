// The nix_bindings extension module: wiring only; the work lives in tesk.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tesk/_intern/dlopen_parser.hpp"
#include "tesk/collections/arena.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/edit/document.hpp"
#include "tesk/nix/expression_facts.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/utf8_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/py_tools/py_convert.hpp"
#include "tesk/py_tools/py_edit_path.hpp"
#include "tesk/py_tools/py_errors.hpp"
#include "tesk/py_tools/py_expression.hpp"
#include "tesk/py_tools/py_reader.hpp"
#include "tesk/py_tools/py_source.hpp"
#include "tesk/py_tools/py_value_view.hpp"
#include "tesk/py_tools/py_writer.hpp"

namespace py = pybind11;

namespace {

constexpr size_t ARENA_BLOCK_SIZE = 4096;

// Created by the module's first initialisation; the interpreter lock
// serialises every use. Never destroyed before process exit.
std::unique_ptr<Tesk::Nix::Reader> g_reader;
std::unique_ptr<Tesk::PyTools::PyWriter> g_writer;
// Reads into Python objects through g_reader. Never destroyed: it holds strs,
// which must not be released after the interpreter is finalised.
Tesk::PyTools::PyReader* g_py_reader = nullptr;

// A string that is not UTF-8 shows only when it becomes a Python str; its
// place in the text, which `source` gives, is looked for then.
template <typename Source, typename Read>
py::object with_utf8_errors_located(Source source, Read read) {
  try {
    return read();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    const std::string text(source());
    Tesk::PyTools::throw_located_decode_error(e, text, Tesk::Nix::invalid_utf8_in_strings(text));
  }
}

py::object loads(Tesk::PyTools::SourceText source, bool strict) {
  return with_utf8_errors_located([&source] { return source.bytes(); },
                                  [&source, strict] { return g_py_reader->loads(source, strict); });
}

py::object load(const py::object& filepath, bool strict) {
  const std::filesystem::path path(Tesk::PyTools::fs_path(filepath));
  return with_utf8_errors_located([&path] { return Tesk::FileIO::read(path); },
                                  [&path, strict] { return g_py_reader->load(path, strict); });
}

// Where the first comment of `source` is, as (line, column), or None.
py::object first_comment(std::string_view source) {
  const std::optional<size_t> pos = g_reader->first_comment(source);
  if (!pos) return py::none();
  const auto [lineno, colno] = Tesk::Nix::line_and_column(source, *pos);
  return py::make_tuple(lineno, colno);
}

Tesk::Nix::WriterConfig writer_config(size_t indent, bool sort_keys, bool inline_lists, bool inline_arrays,
                                      size_t max_inline) {
  return Tesk::Nix::WriterConfig{
      .indent_spaces = indent,
      .sort_keys = sort_keys,
      .inline_lists = inline_lists,
      .inline_arrays = inline_arrays,
      .max_inline_list = max_inline,
  };
}

py::str dumps(const py::object& obj, size_t indent, bool sort_keys, bool inline_lists, bool inline_arrays,
              size_t max_inline) {
  return g_writer->dumps(obj, writer_config(indent, sort_keys, inline_lists, inline_arrays, max_inline));
}

void dump(const py::object& obj, const py::object& filepath, size_t indent, bool sort_keys, bool inline_lists,
          bool inline_arrays, size_t max_inline) {
  g_writer->dump(obj, filepath, writer_config(indent, sort_keys, inline_lists, inline_arrays, max_inline));
}

// The document class: paths arrive as tuples; the package's Python parses
// the path syntax and wraps the class.
using Tesk::Nix::Edit::Document;
using Tesk::Nix::Edit::Neighbour;
using Tesk::Nix::Edit::NewValue;
using Tesk::PyTools::path_from_py;

py::tuple locate(Document& document, const py::tuple& path) {
  const ts::Extent<size_t> range = document.locate(path_from_py(path));
  const auto [start_line, start_column] = Tesk::Nix::line_and_column(document.text(), range.start);
  const auto [end_line, end_column] = Tesk::Nix::line_and_column(document.text(), range.end);
  return py::make_tuple(start_line, start_column, end_line, end_column);
}

py::list keys(Document& document, const py::tuple& path) {
  py::list names;
  for (const std::string& name : document.keys(path_from_py(path)))
    names.append(Tesk::PyTools::detail::decode_utf8(name));
  return names;
}

py::object get(Document& document, const py::tuple& path, bool code) {
  struct ReleaseWhenDone {
    Document& document;
    ~ReleaseWhenDone() { document.release_values(); }
  } release{document};
  return Tesk::PyTools::to_py<Tesk::Nix::NixValue>(document.get(path_from_py(path), code));
}

// A new binding's place: before or after the named sibling, or where it belongs.
std::optional<Neighbour> neighbour_of(const std::optional<std::string>& before,
                                      const std::optional<std::string>& after) {
  if (before && after) throw py::type_error("set takes before or after, not both");
  if (!before && !after) return std::nullopt;
  return Neighbour{before ? *before : *after, after.has_value()};
}

void set_data(Document& document, const py::tuple& path, const py::object& value, bool force, bool create,
              const std::optional<std::string>& before, const std::optional<std::string>& after) {
  CollectionsVop::Arena arena(ARENA_BLOCK_SIZE);
  const auto data = Tesk::PyTools::from_py<Tesk::Nix::NixValue>(value, arena);
  document.set(path_from_py(path), NewValue::of_data(data), force, create, neighbour_of(before, after));
}

void append_data(Document& document, const py::tuple& path, const py::object& value) {
  CollectionsVop::Arena arena(ARENA_BLOCK_SIZE);
  const auto data = Tesk::PyTools::from_py<Tesk::Nix::NixValue>(value, arena);
  document.append(path_from_py(path), NewValue::of_data(data));
}

void insert_data(Document& document, const py::tuple& path, int64_t index, const py::object& value) {
  CollectionsVop::Arena arena(ARENA_BLOCK_SIZE);
  const auto data = Tesk::PyTools::from_py<Tesk::Nix::NixValue>(value, arena);
  document.insert(path_from_py(path), index, NewValue::of_data(data));
}

void bind_document(py::module_& m) {
  py::class_<Document>(m, "_Document")
      .def(py::init([](Tesk::PyTools::SourceText text) {
             return std::make_unique<Document>(std::string(text.bytes()));
           }),
           py::arg("text"))
      .def_property_readonly(
          "text",
          [](const Document& document) { return Tesk::PyTools::detail::decode_utf8(document.text()); })
      .def("locate", &locate, py::arg("path"))
      .def("get", &get, py::arg("path"), py::arg("code"))
      .def("keys", &keys, py::arg("path"))
      .def(
          "contains",
          [](Document& document, const py::tuple& path) { return document.contains(path_from_py(path)); },
          py::arg("path"))
      .def("set", &set_data, py::arg("path"), py::arg("value"), py::arg("force"), py::arg("create"),
           py::arg("before") = py::none(), py::arg("after") = py::none())
      .def(
          "delete", [](Document& document, const py::tuple& path) { document.remove(path_from_py(path)); },
          py::arg("path"))
      .def("append", &append_data, py::arg("path"), py::arg("value"))
      .def("insert", &insert_data, py::arg("path"), py::arg("index"), py::arg("value"))
      .def(
          "rename",
          [](Document& document, const py::tuple& path, const std::string& name) {
            document.rename(path_from_py(path), name);
          },
          py::arg("path"), py::arg("name"));
}

// The facts of a NixExpr's text (see `ExpressionFacts`) as (body_end,
// trailer_start, list_element), or None when it holds no expression.
py::object expression_facts(std::string_view text) {
  const ts::Tree tree = g_reader->parse_tree(text);
  const std::optional<Tesk::Nix::ExpressionFacts> facts =
      Tesk::Nix::facts_of_text(g_reader->kinds(), tree.getRootNode(), text);
  if (!facts) return py::none();
  return py::make_tuple(facts->body_end, facts->trailer_start, facts->list_element);
}

// Tests only: "auto" reads through the direct path where it can, "direct"
// and "tree" force one. Not part of the module's interface.
void set_read_path(std::string_view path) {
  if (path == "auto") {
    g_reader->set_read_path(Tesk::Nix::ReadPath::automatic);
  } else if (path == "direct") {
    g_reader->set_read_path(Tesk::Nix::ReadPath::direct);
  } else if (path == "tree") {
    g_reader->set_read_path(Tesk::Nix::ReadPath::tree);
  } else {
    throw py::value_error("read path must be 'auto', 'direct' or 'tree'");
  }
}

// Tests only: "auto" writes straight from the objects where it can,
// "direct" and "value" (through a Nix value) force one. Not part of the
// module's interface.
void set_write_path(std::string_view path) {
  using Tesk::PyTools::WritePath;
  if (path == "auto") {
    g_writer->set_path(WritePath::automatic);
  } else if (path == "direct") {
    g_writer->set_path(WritePath::direct);
  } else if (path == "value") {
    g_writer->set_path(WritePath::value);
  } else {
    throw py::value_error("write path must be 'auto', 'direct' or 'value'");
  }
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
  g_writer = std::make_unique<Tesk::PyTools::PyWriter>(ARENA_BLOCK_SIZE);
  g_py_reader = new Tesk::PyTools::PyReader(*g_reader);
  m.doc() = "Fast Nix data reader and writer implemented in C++";
  Tesk::PyTools::register_errors(m);

  // Internal, for tests: which reader reads, and the error of a forced direct
  // path that gave up (an Exception, so that no test catches it by accident).
  m.def("_set_read_path", &set_read_path, py::arg("path"));
  py::register_exception<Tesk::Nix::DirectReadGaveUp>(m, "_DirectPathGaveUp", PyExc_Exception);
  // The same for writing: which writer writes, and the forced direct writer's giving up.
  m.def("_set_write_path", &set_write_path, py::arg("path"));
  py::register_exception<Tesk::PyTools::DirectWriteGaveUp>(m, "_DirectWriteGaveUp", PyExc_Exception);

  m.def("loads", &loads, py::arg("source"), py::kw_only(), py::arg("strict") = false,
        "Read Nix text and return the value it holds: a dict, list, str, int, float, bool or None.");
  m.def("load", &load, py::arg("filepath"), py::kw_only(), py::arg("strict") = false,
        "Read the Nix file at a path and return its value, as loads does.");

  m.def("dumps", &dumps, py::arg("obj"), py::arg("indent") = 2, py::arg("sort_keys") = false,
        py::arg("inline_lists") = true, py::arg("inline_arrays") = true, py::arg("max_inline") = 8,
        "Write a value (dict, list, tuple, str, int, float, bool, None, and NixExpr anywhere inside it) "
        "as Nix text.");
  m.def("dump", &dump, py::arg("obj"), py::arg("filepath"), py::arg("indent") = 2,
        py::arg("sort_keys") = false, py::arg("inline_lists") = true, py::arg("inline_arrays") = true,
        py::arg("max_inline") = 8, "Write a value as dumps does into the file at a path.");
  bind_document(m);
  m.def("_expression_facts", &expression_facts, py::arg("text"),
        "What writing a NixExpr's text needs to know of it, or None for text without an expression.");
  m.def(
      "_register_expression_class",
      [](const py::type& cls) { Tesk::PyTools::register_expression_class(cls.ptr()); }, py::arg("cls"),
      "The package's NixExpr class, written and read as expressions inside values.");
  m.def("_first_comment", &first_comment, py::arg("source"),
        "Where the first comment of a Nix text is, as (line, column), or None.");

  // What the reader expects of the grammar, for tests that check the grammar alone.
  py::list kinds, fields;
  for (const auto& [name, member] : Tesk::Nix::NixKinds::SYMBOLS)
    kinds.append(py::str(name.data(), name.size()));
  for (const auto& [name, member] : Tesk::Nix::NixKinds::FIELDS)
    fields.append(py::str(name.data(), name.size()));
  m.attr("_GRAMMAR_KINDS") = py::tuple(kinds);
  m.attr("_GRAMMAR_FIELDS") = py::tuple(fields);
  m.attr("_GRAMMAR_BAKED_PATH") = TESK_NIX_PARSER_BAKED_PATH;
}
