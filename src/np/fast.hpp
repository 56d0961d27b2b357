// The short road through NumPy's own float64 code.
//
// Every entry below either produces the very object that the ordinary call
// would (same type, dtype, shape, flags and bits, made with NumPy's C API and
// computed by NumPy's own inner loops, or by one IEEE operation where NumPy's
// operation is one) and returns it as a new reference, or returns null with
// no exception set: "step aside", and the caller makes the ordinary call from
// that step on.  It steps aside for anything but the plain kinds it knows
// (Python float, int within +-2**53, exact numpy.float64 scalars, exact
// float64 ndarrays of the shapes used here, aligned, native byte order), and
// whenever an operation raised a floating-point flag: the ordinary call then
// repeats the operation, so NumPy warns or raises as its error state says.
//
// Nothing is active before `take_up` has run after a successful
// `import numpy`; when NumPy's C API or one of the loops is not what is
// expected there, the entries concerned always step aside.
#pragma once

#include "py/ref.hpp"

namespace np::fast {

// The ufuncs whose float64 loop is called directly.
enum Ufunc { kDeg2rad, kRad2deg, kSin, kCos, kSqrt, kArccos, kAbsolute, kArctan2, kUfuncCount };

// The NumPy types the operators check for; null until taken up.
struct Types {
    PyTypeObject* float64 = nullptr;  // numpy.float64
    PyTypeObject* ndarray = nullptr;  // numpy.ndarray
};
extern Types types;

// Made once per process, by the first load whose `import numpy` succeeded;
// never fails (problems leave the short road closed).
void take_up(PyObject* numpy);

// The numpy module taken up, or null.
PyObject* numpy();
// numpy.<name> as read when taken up (borrowed), or null.
PyObject* captured(PyObject* name);

// np.<ufunc>(x) and np.arctan2(y, x) on scalars.
PyObject* unary(Ufunc f, PyObject* x);
PyObject* binary(Ufunc f, PyObject* a, PyObject* b);
// np.array(obj) and np.array(obj, dtype=float)
PyObject* array(PyObject* obj);
PyObject* array_of_float(PyObject* obj);
// np.zeros(n)
PyObject* zeros(PyObject* n);
// np.trace(a), np.eye(n) and np.linalg.norm(x), while their Python code and
// the namespaces it reads are as they were when taken up.
PyObject* trace(PyObject* a);
PyObject* eye(PyObject* n);
PyObject* norm(PyObject* x);
// np.clip(x, lo, hi) for a float64 scalar x, under the same condition.
PyObject* clip(PyObject* x, PyObject* lo, PyObject* hi);
// numpy.linalg and numpy.linalg.norm as read when taken up (borrowed), or
// null.
PyObject* captured_linalg();
PyObject* captured_norm();

// The operators on float64 scalars and arrays: -a, a + b, a - b, a * b,
// a / b, a @ b.
enum class Arith { kAdd, kSub, kMul, kDiv };
PyObject* negative(PyObject* a);
PyObject* arith(Arith op, PyObject* a, PyObject* b);
PyObject* matmul(PyObject* a, PyObject* b);
// bool(a <op> b) for two scalars of which one is a float64: 0 or 1, or -1
// to step aside.
int compare(PyObject* a, PyObject* b, int op);
// a[i, j] and a[i] (non-negative, in range) of a float64 array.
PyObject* item2(PyObject* a, Py_ssize_t i, Py_ssize_t j);
PyObject* item1(PyObject* a, Py_ssize_t i);

// True when `o` is of one of the types the operators look at, so that the
// others pay one comparison of type pointers.
inline bool involved(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    return t == types.float64 || t == types.ndarray;
}

}  // namespace np::fast
