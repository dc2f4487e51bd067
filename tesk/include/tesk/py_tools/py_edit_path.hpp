/// \file
/// A path into a Nix document as Python gives it and gets it back: a tuple
/// of attribute names (str) and list indexes (int).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <variant>

#include "tesk/nix/edit/path.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

/// Throws TypeError for a segment that is neither str nor int (bool is
/// neither), pybind11's cast error for an int beyond 64 bits.
inline Nix::Edit::Path path_from_py(const py::tuple& path) {
  Nix::Edit::Path out;
  out.reserve(path.size());
  for (const py::handle segment : path) {
    if (py::isinstance<py::str>(segment)) {
      out.emplace_back(segment.cast<std::string>());
    } else if (py::isinstance<py::int_>(segment) && !py::isinstance<py::bool_>(segment)) {
      out.emplace_back(segment.cast<int64_t>());
    } else {
      throw py::type_error("a path segment must be a str or an int, not " +
                           std::string(py::str(py::type::handle_of(segment).attr("__name__"))));
    }
  }
  return out;
}

inline py::tuple path_to_py(const Nix::Edit::Path& path) {
  py::tuple out(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    out[i] = std::visit([](const auto& segment) -> py::object { return py::cast(segment); }, path[i]);
  }
  return out;
}

}  // namespace Tesk::PyTools
