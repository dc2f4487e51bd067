/// \file
/// How the library's errors reach Python: the `NixSyntaxError` class and the
/// translators from C++ exceptions that pybind11 does not map itself.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <filesystem>
#include <string>

#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// `NixSyntaxError`: a RuntimeError, and a ValueError as json's decode errors
/// are. Named after the module that defines it, so that pickle finds it again
/// (a syntax error raised in a worker process arrives whole).
inline py::handle make_syntax_error_class(py::module_& m) {
  const std::string name = m.attr("__name__").cast<std::string>() + ".NixSyntaxError";
  const py::tuple bases = py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(PyExc_ValueError));
  auto cls = py::reinterpret_steal<py::object>(PyErr_NewException(name.c_str(), bases.ptr(), nullptr));
  if (!cls) throw py::error_already_set();
  m.attr("NixSyntaxError") = cls;
  // Kept for the life of the process, as the module's translator is.
  return cls.release();
}

/// Sets the pending Python error to a `cls` built from `e`. Its position and
/// `msg` live in the instance's __dict__, which pickling keeps.
inline void raise_syntax_error(py::handle cls, const Nix::SyntaxError& e) {
  py::object error = cls(e.what());
  error.attr("msg") = e.description;
  error.attr("lineno") = e.lineno;
  error.attr("colno") = e.colno;
  error.attr("pos") = e.pos;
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

/// Adds `NixSyntaxError` to `m` and translates, for functions of `m`:
/// `Nix::SyntaxError` to it, `Nix::NestingTooDeep` to RecursionError and
/// std::filesystem::filesystem_error to OSError with errno and filename.
inline void register_errors(py::module_& m) {
  static const py::handle syntax_error = detail::make_syntax_error_class(m);
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Nix::NestingTooDeep& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const Nix::SyntaxError& e) {
      detail::raise_syntax_error(syntax_error, e);
    } catch (const std::filesystem::filesystem_error& e) {
      detail::raise_os_error(e);
    }
  });
}

}  // namespace Tesk::PyTools
