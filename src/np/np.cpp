#include "np/np.hpp"

namespace np {

namespace {

// One attribute name and the remembered answer of its last read.
struct Attr {
    PyObject* name = nullptr;
    module::EntryCache cache;
};

struct Names {
    Attr array, zeros, eye, deg2rad, rad2deg, sin, cos, sqrt, arctan2, arccos, clip, abs, trace, diag, argmax, linalg,
        norm, pi;
    PyObject* dtype_kwnames;
};
Names s;

// obj.<attr>.  For a plain module object (exactly the module type, none of
// whose own attributes has one of these names) reading the attribute means
// reading its __dict__ entry, so the remembered entry serves while that
// dictionary is unchanged; anything else, or an entry that is absent (a
// module __getattr__ may supply it), takes the ordinary attribute read.
Ref getattr(Handle obj, Attr& a) {
    if (Py_TYPE(obj.get()) == &PyModule_Type) {
        PyObject* dict = PyModule_GetDict(obj.get());
        PyObject* v = a.cache.get(dict, a.name);
        if (v != nullptr) return Ref::borrow(v);
    }
    return py::getattr(obj, a.name);
}

// np.<attr>
Ref attr(Globals g, Attr& a) {
    Ref np = module::names::np.require(g);
    return getattr(np, a);
}

}  // namespace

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
    s.linalg = keep("linalg");
    s.norm = keep("norm");
    s.pi = keep("pi");
    s.dtype_kwnames = py::tuple({py::intern("dtype")}).release();
}

Ref ArrayOfFloat::operator()(Handle obj) const {
    return py::call_kw(fn, {obj, Handle(reinterpret_cast<PyObject*>(&PyFloat_Type))}, s.dtype_kwnames);
}

Routine array(Globals g) { return {attr(g, s.array)}; }
ArrayOfFloat array_of_float(Globals g) { return {attr(g, s.array)}; }
Routine zeros(Globals g) { return {attr(g, s.zeros)}; }
Routine eye(Globals g) { return {attr(g, s.eye)}; }
Routine deg2rad(Globals g) { return {attr(g, s.deg2rad)}; }
Routine rad2deg(Globals g) { return {attr(g, s.rad2deg)}; }
Routine sin(Globals g) { return {attr(g, s.sin)}; }
Routine cos(Globals g) { return {attr(g, s.cos)}; }
Routine sqrt(Globals g) { return {attr(g, s.sqrt)}; }
Routine arctan2(Globals g) { return {attr(g, s.arctan2)}; }
Routine arccos(Globals g) { return {attr(g, s.arccos)}; }
Routine clip(Globals g) { return {attr(g, s.clip)}; }
Routine abs(Globals g) { return {attr(g, s.abs)}; }
Routine trace(Globals g) { return {attr(g, s.trace)}; }
Routine diag(Globals g) { return {attr(g, s.diag)}; }
Routine argmax(Globals g) { return {attr(g, s.argmax)}; }
Routine linalg_norm(Globals g) {
    Ref linalg = attr(g, s.linalg);
    return {getattr(linalg, s.norm)};
}
Ref pi(Globals g) { return attr(g, s.pi); }

}  // namespace np
