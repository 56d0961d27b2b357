// normalize_angle: fold an angle in degrees into [-180, 180] by whole turns.
//
//   def normalize_angle(angle):
//       while angle > 180:
//           angle -= 360
//       while angle < -180:
//           angle += 360
//       return angle
//
// The loops are run pass by pass for arbitrary objects.  For the
// interpreter's int and float, NumPy float64 scalars and one-element float64
// arrays the fold is computed in one step: it equals the pass-by-pass result
// wherever a pass is exact, is the exact remainder for huge floats, and an
// infinite angle (which the loops would never finish) gives NaN.
#include "rotation/rotation.hpp"

#include "py/ops.hpp"

#include <cmath>
#include <cstring>

namespace rotation {

namespace {

bool in_range(double v) { return !(v > 180.0) && !(v < -180.0); }  // NaN included

// The value the loops end with, for a finite or infinite v outside the range.
double fold(double v) {
    if (std::isinf(v)) return std::nan("");
    // fmod is exact; the adjustments by 360 are exact (Sterbenz).
    const double f = std::fmod(v, 360.0);
    if (v > 180.0) return f <= 180.0 ? f : f - 360.0;
    const double r = f < -180.0 ? f + 360.0 : f;
    return r == 0.0 ? 0.0 : r;  // the last pass of "+= 360" gives +0.0
}

long long fold(long long v) {
    long long f = v % 360;  // floor modulo, in [0, 360)
    if (f < 0) f += 360;
    if (v > 180) return f <= 180 ? f : f - 360;
    return f < 180 ? f : f - 360;
}

// An int too large for long long: the same fold through the int's own
// arithmetic (the remainder of a Python int by 360 is in [0, 360)).
Ref fold_big_int(Handle angle) {
    Ref k360 = Ref::steal(PyLong_FromLong(360));
    Ref rem = Ref::steal(PyNumber_Remainder(angle.get(), k360.get()));
    const long f = PyLong_AsLong(rem.get());
    Ref zero = Ref::steal(PyLong_FromLong(0));
    const bool positive = py::compare(angle, zero, Py_GT);
    const long r = positive ? (f <= 180 ? f : f - 360) : (f < 180 ? f : f - 360);
    return Ref::steal(PyLong_FromLong(r));
}

bool is_type_named(PyObject* obj, const char* name) {
    PyTypeObject* t = Py_TYPE(obj);
    return !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(t->tp_name, name) == 0;
}

// Folds the element of a NumPy float64 array of exactly one element (native
// byte order) in place; *folded tells whether it changed.  False when `obj`
// is no such array, or when a fold is needed and the array is read-only
// (the array's own in-place arithmetic then reports that).
bool fold_single_float64(PyObject* obj, bool* folded) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    bool handled = false;
    if (view.itemsize == 8 && view.len == 8 && view.format != nullptr && std::strcmp(view.format, "d") == 0) {
        double v;
        std::memcpy(&v, view.buf, sizeof v);
        if (in_range(v)) {
            handled = true;
            *folded = false;
        } else if (!view.readonly) {
            v = fold(v);
            std::memcpy(view.buf, &v, sizeof v);
            handled = true;
            *folded = true;
        }
    }
    PyBuffer_Release(&view);
    return handled;
}

// A code object that does nothing ("None"): entering it makes the
// interpreter act on what is pending for this thread.
PyObject* probe_code() {
    static PyObject* code = nullptr;  // a constant, made once
    if (code == nullptr) code = Py_CompileString("None", "<TovrelFrameKit>", Py_eval_input);
    if (code == nullptr) py::raise();
    return code;
}

// What the interpreter does between the passes of a loop: run pending
// signal handlers and calls, raise an exception set for this thread from
// elsewhere, and let a waiting thread take the interpreter lock.
void between_passes(Globals g) {
    py::check(Py_MakePendingCalls());
    if (PyThreadState_Get()->async_exc != nullptr) {
        // The interpreter raises it (and resets its own request flag) on
        // entering any code.
        Ref ignored = Ref::steal(PyEval_EvalCode(probe_code(), g.dict, g.dict));
    }
    PyThreadState* saved = PyEval_SaveThread();
    PyEval_RestoreThread(saved);
}

Ref fold_by_passes(Globals g, Handle angle) {
    Ref k180 = Ref::steal(PyLong_FromLong(180));
    Ref km180 = Ref::steal(PyLong_FromLong(-180));
    Ref k360 = Ref::steal(PyLong_FromLong(360));
    Ref a = Ref::borrow(angle.get());
    while (py::compare(a, k180, Py_GT)) {  // while angle > 180:
        a = py::inplace_sub(a, k360);      //     angle -= 360
        between_passes(g);
    }
    while (py::compare(a, km180, Py_LT)) {  // while angle < -180:
        a = py::inplace_add(a, k360);       //     angle += 360
        between_passes(g);
    }
    return a;
}

}  // namespace

Ref normalize_angle(Globals g, Handle angle) {
    PyObject* a = angle.get();
    if (PyFloat_CheckExact(a)) {
        const double v = PyFloat_AS_DOUBLE(a);
        if (in_range(v)) return Ref::borrow(a);
        return Ref::steal(PyFloat_FromDouble(fold(v)));
    }
    if (PyLong_CheckExact(a) || PyBool_Check(a)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(a, &overflow);
        if (overflow == 0) {
            if (v >= -180 && v <= 180) return Ref::borrow(a);
            return Ref::steal(PyLong_FromLongLong(fold(v)));
        }
        return fold_big_int(angle);
    }
    if (PyFloat_Check(a) && is_type_named(a, "numpy.float64")) {
        // Shares the float layout; the result is a new float64 scalar.
        const double v = PyFloat_AS_DOUBLE(a);
        if (in_range(v)) return Ref::borrow(a);
        Ref value = Ref::steal(PyFloat_FromDouble(fold(v)));
        return py::call(reinterpret_cast<PyObject*>(Py_TYPE(a)), value);
    }
    bool folded = false;
    if (is_type_named(a, "numpy.ndarray") && fold_single_float64(a, &folded)) return Ref::borrow(a);
    return fold_by_passes(g, angle);
}

}  // namespace rotation
