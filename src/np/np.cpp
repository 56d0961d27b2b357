/*
 * Fills the shared table `s` with interned attribute names and short-road marks, then ties those
 * marks to the objects numpy held when taken up. `init` must run before `take_up`, which looks
 * routines up by these names. While an entry's `captured` is null, `detail::routine` hands out the
 * ordinary call.
 */
#include "np/np.hpp"

namespace np {

detail::Names detail::s;

using detail::Attr;
using detail::s;

void init() {
    // The first name set doubles as the done mark, so a repeated call leaves names, caches and
    // captures alone.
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
    // Marks come after every `keep`, whose assignment replaces the whole Attr and would reset
    // `fast` to kNone.
    s.array.fast = Fast::kArray;
    s.zeros.fast = Fast::kZeros;
    s.trace.fast = Fast::kTrace;
    s.eye.fast = Fast::kEye;
    s.clip.fast = Fast::kClip;
    s.allclose.fast = Fast::kAllclose;
    s.dot.fast = Fast::kDot;
    const struct {
        Attr* attr;
        fast::Ufunc ufunc;
        Fast kind;
    } ufuncs[] = {{&s.deg2rad, fast::kDeg2rad, Fast::kUnary}, {&s.rad2deg, fast::kRad2deg, Fast::kUnary},
                  {&s.sin, fast::kSin, Fast::kUnary},         {&s.cos, fast::kCos, Fast::kUnary},
                  {&s.sqrt, fast::kSqrt, Fast::kUnary},       {&s.arccos, fast::kArccos, Fast::kUnary},
                  {&s.abs, fast::kAbsolute, Fast::kUnary},    {&s.arctan2, fast::kArctan2, Fast::kBinary}};
    // For example, np.sqrt gets kUnary with kSqrt, so its one-argument call tries
    // fast::unary(kSqrt, x).
    for (const auto& u : ufuncs) {
        u.attr->fast = u.kind;
        u.attr->ufunc = u.ufunc;
    }
}

void take_up(Handle numpy) {
    if (fast::numpy() != nullptr) return;
    fast::take_up(numpy.get());
    if (fast::numpy() == nullptr) return;
    // linalg and norm are left out because `linalg_norm` compares against the short road's own
    // records.
    for (Attr* a : {&s.array, &s.zeros, &s.trace, &s.eye, &s.clip, &s.allclose, &s.dot, &s.deg2rad, &s.rad2deg, &s.sin, &s.cos, &s.sqrt, &s.arccos, &s.abs,
                    &s.arctan2})
        a->captured = fast::captured(a->name);
}

Ref ArrayOfFloat::operator()(Handle obj) const {
    if (fast == Fast::kArrayOfFloat) {
        // Null carries no exception, so falling through to the ordinary call is sound.
        if (PyObject* r = fast::array_of_float(obj.get())) return Ref::steal(r);
    }
    return py::call_kw(fn, {obj, Handle(reinterpret_cast<PyObject*>(&PyFloat_Type))}, s.dtype_kwnames);
}

}  // namespace np
