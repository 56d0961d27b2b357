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
// arrays (either byte order) the fold is computed in one step: it equals the
// pass-by-pass result wherever a pass is exact, is the exact remainder for
// huge floats, and an infinite angle (which the loops would never finish)
// gives NaN.
#include "rotation/rotation.hpp"

#include "py/compat.hpp"
#include "py/ops.hpp"

#include <cmath>
#include <cstring>
#include <utility>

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

}  // namespace

double fold_degrees(double v) { return in_range(v) ? v : fold(v); }

namespace {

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

// The byte order of a buffer format of one double ("d", "<d", ">d", "=d",
// "!d", "@d"): 1 native, 0 swapped, -1 not a double.
int double_byte_order(const char* format) {
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (format == nullptr) return -1;
    char order = '@';
    if (format[0] != '\0' && std::strchr("<>=!@", format[0]) != nullptr) order = *format++;
    if (std::strcmp(format, "d") != 0) return -1;
    if (order == '<') return little ? 1 : 0;
    if (order == '>' || order == '!') return little ? 0 : 1;
    return 1;
}

double byte_swapped(const void* bytes) {
    unsigned char b[8];
    std::memcpy(b, bytes, sizeof b);
    for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
    double v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

// Folds the element of a NumPy float64 array of exactly one element (either
// byte order) in place.  False when `obj` is no such array, or when a fold
// is needed and the array is read-only (the array's own in-place arithmetic
// then reports that).  A native element is written through the buffer, a
// byte-swapped one through the array's own item assignment (arr[()] = v),
// which does the swapping.
bool fold_single_float64(PyObject* obj) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    const int order = view.itemsize == 8 && view.len == 8 ? double_byte_order(view.format) : -1;
    double v = 0.0;
    if (order == 1)
        std::memcpy(&v, view.buf, sizeof v);
    else if (order == 0)
        v = byte_swapped(view.buf);
    const bool needs_fold = order >= 0 && !in_range(v);
    const bool handled = order >= 0 && (!needs_fold || !view.readonly);
    if (handled && needs_fold && order == 1) {
        v = fold(v);
        std::memcpy(view.buf, &v, sizeof v);
    }
    PyBuffer_Release(&view);
    if (handled && needs_fold && order == 0) {
        Ref value = Ref::steal(PyFloat_FromDouble(fold(v)));
        Ref whole = Ref::steal(PyTuple_New(0));
        py::setitem(obj, whole, value);
    }
    return handled;
}

// What the interpreter does between the passes of a loop, done only when
// it has asked for it.  -1 with the exception set when that raised.
int between_passes(Globals g, const compat::EvalRequests& requests) {
    return requests.pending() ? compat::service_requests(g.dict) : 0;
}

// The loops themselves.  Every reference is released explicitly, so a
// daemon thread ended in the loop at interpreter exit (see ~Ref) releases
// nothing here either.
PyObject* fold_by_passes(Globals g, PyObject* angle) {
    PyObject* k180 = PyLong_FromLong(180);
    PyObject* km180 = PyLong_FromLong(-180);
    PyObject* k360 = PyLong_FromLong(360);
    PyObject* a = angle;
    Py_INCREF(a);
    const compat::EvalRequests requests;
    int state = k180 != nullptr && km180 != nullptr && k360 != nullptr ? 0 : -1;
    // while angle > 180: angle -= 360
    while (state == 0 && (state = PyObject_RichCompareBool(a, k180, Py_GT)) == 1) {
        PyObject* next = PyNumber_InPlaceSubtract(a, k360);
        Py_DECREF(a);
        a = next;
        state = a != nullptr ? between_passes(g, requests) : -1;
    }
    // while angle < -180: angle += 360
    while (state == 0 && (state = PyObject_RichCompareBool(a, km180, Py_LT)) == 1) {
        PyObject* next = PyNumber_InPlaceAdd(a, k360);
        Py_DECREF(a);
        a = next;
        state = a != nullptr ? between_passes(g, requests) : -1;
    }
    Py_XDECREF(k180);
    Py_XDECREF(km180);
    Py_XDECREF(k360);
    if (state < 0) {
        Py_XDECREF(a);
        return nullptr;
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
    if (is_type_named(a, "numpy.ndarray") && fold_single_float64(a)) return Ref::borrow(a);
    return Ref::steal(fold_by_passes(g, a));
}

}  // namespace rotation
