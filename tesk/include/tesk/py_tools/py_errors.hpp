/// \file
/// How the library's errors reach Python: the `NixSyntaxError` and
/// `NixNotDataError` classes and the translators from C++ exceptions that
/// pybind11 does not map itself.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <filesystem>
#include <string>

#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/py_tools/py_edit_path.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// A new exception class `name` of `m` with `bases`. Named after the module
/// that defines it, so that pickle finds it again (an error raised in a
/// worker process arrives whole). Kept for the life of the process, as the
/// module's translator is.
inline py::handle make_error_class(py::module_& m, const char* name, const py::tuple& bases) {
  const std::string qualified = m.attr("__name__").cast<std::string>() + "." + name;
  auto cls = py::reinterpret_steal<py::object>(PyErr_NewException(qualified.c_str(), bases.ptr(), nullptr));
  if (!cls) throw py::error_already_set();
  m.attr(name) = cls;
  return cls.release();
}

/// Sets the pending Python error to a `cls` with `message`, and `msg` and the
/// position as attributes, which live in the instance's __dict__, which
/// pickling keeps.
inline void raise_positioned(py::handle cls, const char* message, const std::string& msg, size_t lineno,
                             size_t colno, size_t pos) {
  py::object error = cls(message);
  error.attr("msg") = msg;
  error.attr("lineno") = lineno;
  error.attr("colno") = colno;
  error.attr("pos") = pos;
  PyErr_SetObject(cls.ptr(), error.ptr());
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

/// Sets the pending Python error to a `cls` for the refused edit `e`, with
/// `path`, `lineno` and `colno` (None where no place applies) as attributes.
inline void raise_edit_error(py::handle cls, const Nix::Edit::EditError& e) {
  py::object error = cls(e.what());
  error.attr("path") = path_to_py(e.path);
  error.attr("lineno") = e.lineno ? py::cast(*e.lineno) : py::none();
  error.attr("colno") = e.colno ? py::cast(*e.colno) : py::none();
  PyErr_SetObject(cls.ptr(), error.ptr());
}

}  // namespace detail

/// Appends `text` to the reason of the UnicodeDecodeError `e` holds, which
/// its message ends with.
inline void append_to_reason(py::error_already_set& e, const std::string& text) {
  PyObject* error = e.value().ptr();
  py::object reason = py::reinterpret_steal<py::object>(PyUnicodeDecodeError_GetReason(error));
  if (!reason) throw py::error_already_set();
  const std::string longer = reason.cast<std::string>() + text;
  if (PyUnicodeDecodeError_SetReason(error, longer.c_str()) != 0) throw py::error_already_set();
}

/// Adds `NixSyntaxError` (a RuntimeError, and a ValueError as json's decode
/// errors are), `NixNotDataError` and `NixEditError` (ValueErrors) to `m`,
/// and translates, for functions of `m`: `Nix::SyntaxError`,
/// `Nix::NotDataError` and `Nix::Edit::EditError` to them,
/// `Nix::Edit::PathNotFound` to KeyError or IndexError,
/// `Nix::NestingTooDeep` to RecursionError and
/// std::filesystem::filesystem_error to OSError with errno and filename.
inline void register_errors(py::module_& m) {
  static const py::handle syntax_error = detail::make_error_class(
      m, "NixSyntaxError", py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(PyExc_ValueError)));
  static const py::handle not_data_error =
      detail::make_error_class(m, "NixNotDataError", py::make_tuple(py::handle(PyExc_ValueError)));
  static const py::handle edit_error =
      detail::make_error_class(m, "NixEditError", py::make_tuple(py::handle(PyExc_ValueError)));
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Nix::NestingTooDeep& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const Nix::SyntaxError& e) {
      detail::raise_positioned(syntax_error, e.what(), e.description, e.lineno, e.colno, e.pos);
    } catch (const Nix::NotDataError& e) {
      detail::raise_positioned(not_data_error, e.what(), e.description, e.lineno, e.colno, e.pos);
    } catch (const Nix::Edit::EditError& e) {
      detail::raise_edit_error(edit_error, e);
    } catch (const Nix::Edit::PathNotFound& e) {
      PyErr_SetString(e.index_out_of_range ? PyExc_IndexError : PyExc_KeyError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      detail::raise_os_error(e);
    }
  });
}

}  // namespace Tesk::PyTools
