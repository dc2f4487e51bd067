/// \file
/// How the library's errors reach Python: the `NixError` classes, one for
/// each kind of refusal, and the translators from C++ exceptions that
/// pybind11 does not map itself.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/located_error.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/position.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/py_tools/py_edit_path.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// The error classes `register_errors` adds to the module; they live as long
/// as the process, as the module's translator does.
struct ErrorClasses {
  py::handle syntax;
  py::handle not_data;
  py::handle number;
  py::handle merge;
  py::handle unicode_decode;
  py::handle nesting;
  py::handle edit;
  py::handle path_not_found;
  py::handle index_out_of_range;
};

inline ErrorClasses& error_classes() {
  static ErrorClasses classes;
  return classes;
}

/// A new exception class `name` of `m` with `bases` and the class
/// attributes `attributes`. Named after the module that defines it, so that
/// pickle finds it again (an error raised in a worker process arrives
/// whole).
inline py::handle make_error_class(py::module_& m, const char* name, const py::tuple& bases, const char* doc,
                                   py::dict attributes = py::dict()) {
  const std::string qualified = m.attr("__name__").cast<std::string>() + "." + name;
  attributes["__doc__"] = doc;
  auto cls =
      py::reinterpret_steal<py::object>(PyErr_NewException(qualified.c_str(), bases.ptr(), attributes.ptr()));
  if (!cls) throw py::error_already_set();
  m.attr(name) = cls;
  return cls.release();
}

inline py::tuple bases(py::handle first, py::handle second = py::handle()) {
  if (second) return py::make_tuple(first, second);
  return py::make_tuple(first);
}

/// Where an error stands in the text: 1-based line and column (characters),
/// 0-based byte offset.
struct Place {
  size_t lineno;
  size_t colno;
  size_t pos;
};

/// Sets the pending Python error to `cls(*args)` with `msg` (the message
/// without its place) and the place as attributes, None where no place
/// applies. The attributes live in the instance's __dict__, which pickling
/// keeps. Every NixError the module raises is raised here.
inline void raise_nix_error(py::handle cls, const py::tuple& args, const std::string& msg,
                            std::optional<Place> place, const py::dict& extra = py::dict()) {
  py::object error = cls(*args);
  error.attr("msg") = msg;
  error.attr("lineno") = place ? py::cast(place->lineno) : py::none();
  error.attr("colno") = place ? py::cast(place->colno) : py::none();
  error.attr("pos") = place ? py::cast(place->pos) : py::none();
  for (const auto& [name, value] : extra) error.attr(name) = value;
  PyErr_SetObject(cls.ptr(), error.ptr());
}

template <typename Base>
void raise_located(py::handle cls, const Nix::LocatedError<Base>& e) {
  raise_nix_error(cls, py::make_tuple(e.what()), e.description, Place{e.lineno, e.colno, e.pos});
}

/// Sets the pending Python error to OSError(errno, reason, filename).
inline void raise_os_error(const std::filesystem::filesystem_error& e) {
  const std::string& native = e.path1().native();
  py::object filename = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size())));
  if (!filename) return;  // the decoding error stays pending
  errno = e.code().value();
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
}

inline void raise_edit_error(const Nix::Edit::EditError& e) {
  std::optional<Place> place;
  if (e.lineno && e.colno && e.pos) place = Place{*e.lineno, *e.colno, *e.pos};
  py::dict extra;
  extra["path"] = path_to_py(e.path);
  raise_nix_error(error_classes().edit, py::make_tuple(e.what()), e.description, place, extra);
}

inline void raise_path_not_found(const Nix::Edit::PathNotFound& e) {
  py::dict extra;
  extra["path"] = path_to_py(e.path);
  const ErrorClasses& classes = error_classes();
  raise_nix_error(e.index_out_of_range ? classes.index_out_of_range : classes.path_not_found,
                  py::make_tuple(e.what()), e.what(), std::nullopt, extra);
}

}  // namespace detail

/// Throws, in place of the UnicodeDecodeError `e` holds (a string of
/// `source` that is not UTF-8), a `NixUnicodeDecodeError` with the same
/// fields whose reason ends with the place of byte `pos` of `source`, when
/// it is known.
[[noreturn]] inline void throw_located_decode_error(const py::error_already_set& e, std::string_view source,
                                                    std::optional<size_t> pos) {
  const py::object error = e.value();
  const std::string msg = py::str(error);
  std::string reason = error.attr("reason").cast<std::string>();
  std::optional<detail::Place> place;
  if (pos) {
    const auto [lineno, colno] = Nix::line_and_column(source, *pos);
    place = detail::Place{lineno, colno, *pos};
    reason += Nix::position_suffix(lineno, colno);
  }
  const py::tuple args = py::make_tuple(error.attr("encoding"), error.attr("object"), error.attr("start"),
                                        error.attr("end"), reason);
  detail::raise_nix_error(detail::error_classes().unicode_decode, args, msg, place);
  throw py::error_already_set();
}

/// Adds the error classes to `m`, all derived from `NixError` (a
/// ValueError with `msg`, `lineno`, `colno` and `pos`, None where no place
/// applies), and translates, for functions of `m`: `Nix::SyntaxError` to
/// `NixSyntaxError` (also a RuntimeError), `Nix::NotDataError` to
/// `NixNotDataError`, `Nix::NumberError` to `NixNumberError` (an
/// OverflowError), `Nix::ScalarInPathError` to `NixMergeError` (a
/// RuntimeError), `Nix::NestingTooDeep` to `NixNestingError` (a
/// RecursionError), `Nix::Edit::EditError` to `NixEditError`,
/// `Nix::Edit::PathNotFound` to `NixPathNotFound` (a KeyError) or, for an
/// index, `NixIndexOutOfRange` (also an IndexError), both with `path`, and
/// std::filesystem::filesystem_error to OSError with errno and filename.
/// `NixUnicodeDecodeError` is raised by `throw_located_decode_error`;
/// `NixUnicodeEncodeError` only by the package's Python.
inline void register_errors(py::module_& m) {
  using detail::bases;
  using detail::make_error_class;
  py::dict no_place;
  for (const char* name : {"msg", "lineno", "colno", "pos"}) no_place[name] = py::none();
  const py::handle base = make_error_class(
      m, "NixError", bases(PyExc_ValueError),
      "What this module refuses: text that is not Nix or not data, a number or string Nix cannot hold, "
      "an edit, a path that names nothing. `msg` is the message without its place; `lineno`, `colno` "
      "(1-based, characters) and `pos` (0-based, bytes) say where in the text, or are None.",
      no_place);
  py::dict no_path;
  no_path["path"] = py::none();
  // KeyError shows its message quoted, as a key; ours is a sentence.
  py::dict no_path_as_sentence;
  no_path_as_sentence["path"] = py::none();
  no_path_as_sentence["__str__"] = py::handle(PyExc_BaseException).attr("__str__");

  detail::ErrorClasses& classes = detail::error_classes();
  classes.syntax = make_error_class(m, "NixSyntaxError", bases(base, PyExc_RuntimeError),
                                    "Text that is not Nix; where the first error is.");
  classes.not_data =
      make_error_class(m, "NixNotDataError", bases(base),
                       "Strict reading met a construct outside the data subset; where it starts.");
  classes.number =
      make_error_class(m, "NixNumberError", bases(base, PyExc_OverflowError),
                       "A number literal Nix refuses: an integer outside 64 bits, a float out of "
                       "range; where it is.");
  classes.merge = make_error_class(m, "NixMergeError", bases(base, PyExc_RuntimeError),
                                   "A dotted binding through a value that is not a set; where it is.");
  classes.unicode_decode = make_error_class(
      m, "NixUnicodeDecodeError", bases(base, PyExc_UnicodeDecodeError),
      "A string that is not UTF-8; where it is, when known. Its message is the UnicodeDecodeError's.");
  // Raised by the package's Python, for a str that has no UTF-8 (a lone
  // surrogate), before any text reaches this module.
  make_error_class(m, "NixUnicodeEncodeError", bases(base, PyExc_UnicodeEncodeError),
                   "Text that has no UTF-8 (a lone surrogate); where it is. Its message is the "
                   "UnicodeEncodeError's.");
  classes.nesting = make_error_class(m, "NixNestingError", bases(base, PyExc_RecursionError),
                                     "A value nested deeper than the codec follows, in text or in data.");
  classes.edit = make_error_class(m, "NixEditError", bases(base),
                                  "An edit refused: why, and where what stands in the way is; `path` is the "
                                  "path edited.",
                                  no_path);
  classes.path_not_found =
      make_error_class(m, "NixPathNotFound", bases(base, PyExc_KeyError),
                       "A path that names nothing in the document; `path` is the path.", no_path_as_sentence);
  classes.index_out_of_range =
      make_error_class(m, "NixIndexOutOfRange", bases(classes.path_not_found, PyExc_IndexError),
                       "A path whose list index is out of range; `path` is the path.");

  py::register_local_exception_translator([](std::exception_ptr p) {
    const detail::ErrorClasses& known = detail::error_classes();
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Nix::NestingTooDeep& e) {
      detail::raise_nix_error(known.nesting, py::make_tuple(e.what()), e.what(), std::nullopt);
    } catch (const Nix::SyntaxError& e) {
      detail::raise_located(known.syntax, e);
    } catch (const Nix::NotDataError& e) {
      detail::raise_located(known.not_data, e);
    } catch (const Nix::NumberError& e) {
      detail::raise_located(known.number, e);
    } catch (const Nix::ScalarInPathError& e) {
      detail::raise_located(known.merge, e);
    } catch (const Nix::Edit::EditError& e) {
      detail::raise_edit_error(e);
    } catch (const Nix::Edit::PathNotFound& e) {
      detail::raise_path_not_found(e);
    } catch (const std::filesystem::filesystem_error& e) {
      detail::raise_os_error(e);
    }
  });
}

}  // namespace Tesk::PyTools
