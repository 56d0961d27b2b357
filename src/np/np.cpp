#include "np/np.hpp"

namespace np {

detail::Names detail::s;

using detail::Attr;
using detail::s;

void init() {
    if (s.array.name != nullptr) return;
    // Kept for the life of the process, like a code object's constants.
    const auto keep = [](const char* text) { return Attr{py::intern(text).release(), {}}; };
    s.array = keep("array");
    s.zeros = keep("zeros");
    s.eye = keep("eye");
    s.deg2rad = keep("deg2rad");
    s.rad2deg = keep("rad2deg");
    s.sin = keep("sin");
    s.cos = keep("cos");
    s.sqrt = keep("sqrt");
    s.arctan2 = keep("arctan2");
    s.arccos = keep("arccos");
    s.clip = keep("clip");
    s.abs = keep("abs");
    s.trace = keep("trace");
    s.diag = keep("diag");
    s.argmax = keep("argmax");
    s.allclose = keep("allclose");
    s.argmin = keep("argmin");
    s.dot = keep("dot");
    s.linalg = keep("linalg");
    s.norm = keep("norm");
    s.pi = keep("pi");
    s.dtype_kwnames = py::tuple({py::intern("dtype")}).release();
}

Ref ArrayOfFloat::operator()(Handle obj) const {
    return py::call_kw(fn, {obj, Handle(reinterpret_cast<PyObject*>(&PyFloat_Type))}, s.dtype_kwnames);
}

}  // namespace np
