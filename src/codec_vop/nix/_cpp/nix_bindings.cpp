// The nix_bindings extension module: wiring only; the work lives in tesk.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(nix_bindings, m) {
  m.doc() = "Fast Nix data reader and writer implemented in C++";
}
