/// \file
/// The package's Python class of Nix expressions (`NixExpr`), seen from C++:
/// registered once by the package, recognised in values to write, read
/// without running Python code, and made for expressions read from a
/// document without parsing their text again. Used with the interpreter
/// lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tesk/nix/value.hpp"

namespace Tesk::PyTools {

/// The registered class and the names of its two slots: `text`, a str, and
/// `_facts`, a tuple (body_end, trailer_start, list_element) of
/// `Nix::ExpressionFacts`. Strong references, never released: the class
/// lives as long as the package.
struct ExpressionClass {
  PyObject* type = nullptr;
  PyObject* text_name = nullptr;
  PyObject* facts_name = nullptr;
};

inline ExpressionClass& expression_class() {
  static ExpressionClass registered;
  return registered;
}

/// Registers `type`, the class whose instances are expressions. Throws
/// std::invalid_argument for anything but a class.
inline void register_expression_class(PyObject* type) {
  if (!PyType_Check(type)) throw std::invalid_argument("an expression class must be a class");
  ExpressionClass& registered = expression_class();
  Py_INCREF(type);
  Py_XDECREF(registered.type);
  registered.type = type;
  if (!registered.text_name) registered.text_name = PyUnicode_InternFromString("text");
  if (!registered.facts_name) registered.facts_name = PyUnicode_InternFromString("_facts");
  if (!registered.text_name || !registered.facts_name) throw std::bad_alloc();
}

/// Whether `o` is an instance of exactly the registered class.
inline bool is_exact_expression(PyObject* o) {
  return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(expression_class().type);
}

/// Whether `o` is an instance of the registered class or of a subclass.
inline bool is_expression(PyObject* o) {
  PyObject* type = expression_class().type;
  return type != nullptr && PyType_IsSubtype(Py_TYPE(o), reinterpret_cast<PyTypeObject*>(type));
}

/// An expression's text and facts, as its slots hold them, or none when they
/// do not (a slot never set, a text without UTF-8, facts that do not fit
/// the text); clears any Python error. The view lives as long as the text
/// the object holds. For an exact instance nothing runs Python code.
inline std::optional<Nix::ExpressionText> expression_text(PyObject* o) {
  const ExpressionClass& registered = expression_class();
  PyObject* text = PyObject_GetAttr(o, registered.text_name);
  PyObject* facts = text ? PyObject_GetAttr(o, registered.facts_name) : nullptr;
  std::optional<Nix::ExpressionText> seen;
  if (facts && PyUnicode_Check(text) && PyTuple_Check(facts) && PyTuple_GET_SIZE(facts) == 3) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    const size_t body_end = PyLong_AsSize_t(PyTuple_GET_ITEM(facts, 0));
    const size_t trailer_start = PyLong_AsSize_t(PyTuple_GET_ITEM(facts, 1));
    const Nix::ExpressionFacts found{body_end, trailer_start, PyTuple_GET_ITEM(facts, 2) == Py_True};
    if (data && !PyErr_Occurred() && found.fit(static_cast<size_t>(size)))
      seen = Nix::ExpressionText{{data, static_cast<size_t>(size)}, found};
  }
  PyErr_Clear();
  // The object holds both, so the text stays alive after these go.
  Py_XDECREF(facts);
  Py_XDECREF(text);
  return seen;
}

/// A new instance of the registered class holding `expression`, made as the
/// class's own constructor leaves one, without parsing the text again.
/// Returns null with a Python error set when that fails, or when no class
/// is registered.
inline PyObject* new_expression(const Nix::ExpressionText& expression) {
  const ExpressionClass& registered = expression_class();
  if (!registered.type) {
    PyErr_SetString(PyExc_RuntimeError, "no class of Nix expressions is registered");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(registered.type);
  PyObject* made = type->tp_alloc(type, 0);
  if (!made) return nullptr;
  PyObject* text =
      PyUnicode_DecodeUTF8(expression.text.data(), static_cast<Py_ssize_t>(expression.text.size()), "strict");
  PyObject* facts = text ? Py_BuildValue("(nnO)", static_cast<Py_ssize_t>(expression.facts.body_end),
                                         static_cast<Py_ssize_t>(expression.facts.trailer_start),
                                         expression.facts.list_element ? Py_True : Py_False)
                         : nullptr;
  // The generic setter: the class refuses changes through its own.
  const bool set = facts && PyObject_GenericSetAttr(made, registered.text_name, text) == 0 &&
                   PyObject_GenericSetAttr(made, registered.facts_name, facts) == 0;
  Py_XDECREF(facts);
  Py_XDECREF(text);
  if (!set) {
    Py_DECREF(made);
    return nullptr;
  }
  return made;
}

}  // namespace Tesk::PyTools
