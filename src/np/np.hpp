// NumPy as the bodies use it: every routine is reached through the module's
// `np`, looked up at the moment of use, and its attribute is read anew each
// time.  A routine is fetched before its arguments are evaluated, as in
// Python source, so
//
//   np::sqrt(g)(x)        is   np.sqrt(x)
//   np::linalg_norm(g)(v) is   np.linalg.norm(v)
#pragma once

#include "module/lookup.hpp"
#include "np/fast.hpp"
#include "py/ops.hpp"

namespace np {

using module::Globals;
using py::Handle;
using py::Ref;

// What the short road (np/fast.hpp) can do in place of a call of the
// routine read: nothing, unless np is the numpy module taken up at load, the
// routine read is the very object it held then, and the calls the routine
// would make fit under the recursion limits (fast::room).
enum class Fast : unsigned char { kNone, kUnary, kBinary, kArray, kArrayOfFloat, kZeros, kTrace, kEye, kNorm, kClip, kAllclose, kDot };

// A fetched NumPy routine, called with positional arguments.  A call the
// short road can make is made there; when it steps aside, the routine is
// called as always.
struct Routine {
    Ref fn;
    Fast fast = Fast::kNone;
    fast::Ufunc ufunc = fast::kUfuncCount;

    template <typename A>
    Ref operator()(const A& a) const {
        if (fast != Fast::kNone) {
            if (PyObject* r = short_road(Handle(a).get())) return Ref::steal(r);
        }
        return py::call(fn, a);
    }
    template <typename A, typename B>
    Ref operator()(const A& a, const B& b) const {
        if (fast == Fast::kBinary) {
            if (PyObject* r = fast::binary(ufunc, Handle(a).get(), Handle(b).get())) return Ref::steal(r);
        } else if (fast == Fast::kDot) {
            if (PyObject* r = fast::dot(Handle(a).get(), Handle(b).get())) return Ref::steal(r);
        }
        return py::call(fn, a, b);
    }
    template <typename A, typename B, typename C>
    Ref operator()(const A& a, const B& b, const C& c) const {
        if (fast == Fast::kClip) {
            if (PyObject* r = fast::clip(Handle(a).get(), Handle(b).get(), Handle(c).get())) return Ref::steal(r);
        }
        return py::call(fn, a, b, c);
    }
    template <typename... A>
    Ref operator()(const A&... args) const {
        return py::call(fn, args...);
    }

private:
    PyObject* short_road(PyObject* a) const {
        switch (fast) {
            case Fast::kUnary: return fast::unary(ufunc, a);
            case Fast::kArray: return fast::array(a);
            case Fast::kZeros: return fast::zeros(a);
            case Fast::kTrace: return fast::trace(a);
            case Fast::kEye: return fast::eye(a);
            case Fast::kNorm: return fast::norm(a);
            default: return nullptr;
        }
    }
};

// np.array(obj, dtype=float): the same call with a keyword argument.
struct ArrayOfFloat {
    Ref fn;
    Fast fast = Fast::kNone;
    Ref operator()(Handle obj) const;
};

// The interned attribute names; made once by the first load.
void init();

// Takes up NumPy's C API for the short road, once per process, after the
// load's `import numpy` has succeeded.
void take_up(Handle numpy);

namespace detail {

// One attribute name and the remembered answer of its last read; for the
// routines the short road knows, what it can do and the object that
// numpy.<name> was when taken up.
struct Attr {
    PyObject* name = nullptr;
    module::EntryCache cache;
    Fast fast = Fast::kNone;
    fast::Ufunc ufunc = fast::kUfuncCount;
    PyObject* captured = nullptr;  // borrowed from the short road's own record
};

struct Names {
    Attr array, zeros, eye, deg2rad, rad2deg, sin, cos, sqrt, arctan2, arccos, clip, abs, trace, diag, argmax, argmin, allclose,
        dot, linalg, norm, pi;
    PyObject* dtype_kwnames = nullptr;
};
extern Names s;

// obj.<attr>.  For a plain module object (exactly the module type, none of
// whose own attributes has one of these names) reading the attribute means
// reading its __dict__ entry, so the remembered entry serves while that
// dictionary is unchanged; anything else, or an entry that is absent (a
// module __getattr__ may supply it), takes the ordinary attribute read.
inline Ref getattr(Handle obj, Attr& a) {
    if (Py_TYPE(obj.get()) == &PyModule_Type) {
        PyObject* dict = PyModule_GetDict(obj.get());  // null for a module never initialised
        PyObject* v = dict != nullptr ? a.cache.get(dict, a.name) : nullptr;
        if (v != nullptr) return Ref::borrow(v);
    }
    return py::getattr(obj, a.name);
}

// np.<attr>
inline Ref attr(Globals g, Attr& a) {
    Ref np = module::names::np.require(g);
    return getattr(np, a);
}

// np.<attr> as a routine, with the short road open while np is the numpy
// module taken up, the routine read is the one it held then and there is
// room for its calls.
inline Routine routine(Globals g, Attr& a) {
    Ref np = module::names::np.require(g);
    Ref fn = getattr(np, a);
    const bool genuine =
        a.captured != nullptr && fn.get() == a.captured && np.get() == fast::numpy() && fast::room();
    return {std::move(fn), genuine ? a.fast : Fast::kNone, a.ufunc};
}

// np.<a> (for np a plain module, `dict` its namespace) is what it was when
// taken up.
inline bool held(PyObject* dict, Attr& a) { return a.captured != nullptr && a.cache.get(dict, a.name) == a.captured; }

}  // namespace detail

// For the direct road (np/fast.hpp): np, as looked up in g, is the numpy
// module taken up, a plain module object, and np.<a> for each `a` the
// routine it held then, so every one of these reads a body makes gives what
// the road computes with.  Null otherwise; numpy's namespace when so.
template <typename... A>
inline PyObject* genuine(Globals g, A&... attrs) {
    PyObject* np = module::names::np.peek(g);
    if (np == nullptr || np != fast::numpy() || Py_TYPE(np) != &PyModule_Type) return nullptr;
    PyObject* dict = PyModule_GetDict(np);
    return (detail::held(dict, attrs) && ...) ? dict : nullptr;
}

// ... and np.linalg.norm is the one taken up.
inline bool genuine_norm(PyObject* np_dict) {
    PyObject* linalg = detail::s.linalg.cache.get(np_dict, detail::s.linalg.name);
    if (linalg == nullptr || linalg != fast::captured_linalg() || Py_TYPE(linalg) != &PyModule_Type) return false;
    PyObject* norm = detail::s.norm.cache.get(PyModule_GetDict(linalg), detail::s.norm.name);
    return norm != nullptr && norm == fast::captured_norm() && fast::norm_open();
}

// np.pi when it is a float, read from numpy's namespace.
inline bool pi_value(PyObject* np_dict, double* v) {
    PyObject* pi = detail::s.pi.cache.get(np_dict, detail::s.pi.name);
    if (pi == nullptr || !PyFloat_CheckExact(pi)) return false;
    *v = PyFloat_AS_DOUBLE(pi);
    return true;
}

inline Routine array(Globals g) { return detail::routine(g, detail::s.array); }
inline ArrayOfFloat array_of_float(Globals g) {
    Routine r = detail::routine(g, detail::s.array);
    return {std::move(r.fn), r.fast == Fast::kArray ? Fast::kArrayOfFloat : Fast::kNone};
}
inline Routine zeros(Globals g) { return detail::routine(g, detail::s.zeros); }
inline Routine eye(Globals g) { return detail::routine(g, detail::s.eye); }
inline Routine deg2rad(Globals g) { return detail::routine(g, detail::s.deg2rad); }
inline Routine rad2deg(Globals g) { return detail::routine(g, detail::s.rad2deg); }
inline Routine sin(Globals g) { return detail::routine(g, detail::s.sin); }
inline Routine cos(Globals g) { return detail::routine(g, detail::s.cos); }
inline Routine sqrt(Globals g) { return detail::routine(g, detail::s.sqrt); }
inline Routine arctan2(Globals g) { return detail::routine(g, detail::s.arctan2); }
inline Routine arccos(Globals g) { return detail::routine(g, detail::s.arccos); }
inline Routine clip(Globals g) { return detail::routine(g, detail::s.clip); }
inline Routine abs(Globals g) { return detail::routine(g, detail::s.abs); }
inline Routine trace(Globals g) { return detail::routine(g, detail::s.trace); }
inline Routine diag(Globals g) { return {detail::attr(g, detail::s.diag)}; }
inline Routine argmax(Globals g) { return {detail::attr(g, detail::s.argmax)}; }
inline Routine argmin(Globals g) { return {detail::attr(g, detail::s.argmin)}; }
inline Routine dot(Globals g) { return detail::routine(g, detail::s.dot); }
inline Routine allclose(Globals g) { return detail::routine(g, detail::s.allclose); }
// np.linalg.norm: linalg read from np, then norm from it; the short road
// is open while both reads give what they gave when taken up (and there is
// room for norm's calls).
inline Routine linalg_norm(Globals g) {
    Ref np = module::names::np.require(g);
    Ref linalg = detail::getattr(np, detail::s.linalg);
    Ref fn = detail::getattr(linalg, detail::s.norm);
    const bool genuine = fn.get() == fast::captured_norm() && fn.get() != nullptr &&
                         linalg.get() == fast::captured_linalg() && np.get() == fast::numpy() && fast::room();
    return {std::move(fn), genuine ? Fast::kNorm : Fast::kNone};
}
inline Ref pi(Globals g) { return detail::attr(g, detail::s.pi); }  // np.pi

}  // namespace np
