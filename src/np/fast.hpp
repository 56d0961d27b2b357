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

#include <cfenv>

namespace np::fast {

// Near the recursion limits a road stands in for nothing that would make
// nested calls on the ordinary road (NumPy's routines written in Python, our
// own functions): where fewer than kNestedCalls more calls fit, the ordinary
// call is made, and it raises RecursionError where it would.
constexpr int kNestedCalls = 16;
inline bool room() { return compat::headroom(kNestedCalls); }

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
// np.dot(a, b) of two contiguous float64 vectors of one length (two or
// more): the dtype's dot, which is what NumPy's product of two vectors runs.
PyObject* dot(PyObject* a, PyObject* b);
// np.clip(x, lo, hi) for a float64 scalar x, under the same condition.
PyObject* clip(PyObject* x, PyObject* lo, PyObject* hi);
// numpy.linalg and numpy.linalg.norm as read when taken up (borrowed), or
// null.
PyObject* captured_linalg();
PyObject* captured_norm();

// The operators on float64 scalars and arrays: -a, a + b, a - b, a * b,
// a / b, a @ b; each while its ufunc's float64 loop is the one taken up.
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

// ---------------------------------------------------------------------------
// The direct road: a whole body computed on plain doubles with the same
// loops and IEEE operations, only its results made into objects.  A
// `Direct` is one such computation; it goes wrong (ok() false) when a loop
// is not the one taken up, a floating-point flag was raised, or two NaN
// operands met in an operation (whose NaN is left to NumPy, see `arith`).
// Nothing it does is seen from Python, so a caller whose computation went
// wrong makes the ordinary calls from the start.

// The four flags NumPy reports.
constexpr int kFlags = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID;

// Keeps the compiler from moving arithmetic on `v` across the flag tests.
template <typename T>
inline void fence(T& v) {
    asm volatile("" : "+m"(v) : : "memory");
}

// A ufunc's float64 loop as taken up: where its table lies (the table is
// read anew, as NumPy reads it), the entry's index and the function it held.
// PyUFunc_ReplaceLoopBySignature changes the function (and nothing else).
using LoopFunction = void (*)(char**, const Py_ssize_t*, const Py_ssize_t*, void*);
struct LoopEntry {
    LoopFunction* const* table;
    Py_ssize_t index;
    LoopFunction function;
    bool current() const { return (*table)[index] == function; }
};
// The loops of add, subtract, multiply, divide (in Arith's order) and
// negative; until taken up (and for good where a loop was not NumPy's then),
// entries that are never current.  The operators below and Direct both check
// them here.
constexpr int kNegativeLoop = 4;
extern LoopEntry arithmetic_loops[kNegativeLoop + 1];

// Those loops are still NumPy's own as taken up, so that NumPy's arithmetic
// on float64 arrays is the single IEEE operations done in its place.
inline bool arithmetic_current() {
    return arithmetic_loops[0].current() && arithmetic_loops[1].current() && arithmetic_loops[2].current() &&
           arithmetic_loops[3].current() && arithmetic_loops[4].current();
}

class Direct {
public:
    Direct() {
        if (std::fetestexcept(kFlags) != 0) std::feclearexcept(kFlags);
    }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    // One IEEE operation each, as NumPy's float64 scalar and array
    // arithmetic does.
    double add(double a, double b) { return record(a, b, a + b); }
    double sub(double a, double b) { return record(a, b, a - b); }
    double mul(double a, double b) { return record(a, b, a * b); }
    double div(double a, double b) { return record(a, b, a / b); }
    static double neg(double a) { return -a; }
    // The quiet comparisons (a NaN operand raises no flag).
    static bool gt(double a, double b) { return __builtin_isgreater(a, b); }
    static bool lt(double a, double b) { return __builtin_isless(a, b); }

    // a ** b of a float64 scalar: the C library's pow, which NumPy's scalar
    // power calls.
    double pow(double a, double b);
    // The float64 loop of a ufunc on one value (or two, for arctan2).
    double call(Ufunc f, double x);
    double call(Ufunc f, double a, double b);
    // np.clip(x, lo, hi)'s loop.
    double clip(double x, double lo, double hi);
    // np.trace of a 3x3 whose diagonal starts at m, `step` bytes apart
    // (positive): add's loop from 0.0 over the diagonal.
    double trace(const double* m, Py_ssize_t step);
    // np.linalg.norm of a contiguous vector of n >= 2: the dtype's dot, then
    // sqrt's loop.
    double norm(const double* v, Py_ssize_t n);
    // a @ b for a 3x3 a and a 3x3 (or, with p == 1, a vector of 3) b,
    // through the matmul loop, strides in bytes as NumPy passes them for
    // the operands' layouts (a vector's second stride is 0); out is written
    // with the strides `so`.
    void matmul(const double* a, const Py_ssize_t sa[2], const double* b, const Py_ssize_t sb[2], int p, double* out,
                const Py_ssize_t so[2]);

    // No step went wrong and no flag is raised.  A computation that did the
    // operators' arithmetic also goes wrong when one of their loops was
    // replaced, since NumPy's arithmetic on arrays would run that loop (on
    // scalars it would not: stepping aside there too is only slower).
    bool ok() {
        if (dirty_) settle();
        if (arithmetic_) {
            arithmetic_ = false;
            if (!arithmetic_current()) ok_ = false;
        }
        return ok_;
    }

private:
    // The float64 loop `which` (a Ufunc or one of fast.cpp's own) on the n
    // values `in`, one element.
    double on_values(int which, double* in, int n);
    double record(double a, double b, double r) {
        if (a != a && b != b) ok_ = false;
        fence(r);
        dirty_ = true;
        arithmetic_ = true;
        return r;
    }
    void settle() {
        if (std::fetestexcept(kFlags) != 0) ok_ = false;
        dirty_ = false;
    }
    bool ok_ = true;
    bool dirty_ = false;       // arithmetic since the flags were last tested
    bool arithmetic_ = false;  // ... since the operators' loops were last checked
};

// Operands the direct road reads: Python floats, exact numpy.float64
// scalars, and (when `ints`) Python ints of magnitude at most 2**53.
bool scalar_value(PyObject* x, double* v, bool ints);
// The nine values of an exact aligned float64 ndarray of shape (3, 3), in
// row order.
bool matrix_values(PyObject* o, double out[9]);
// What np.array(obj, dtype=float) would hold for a list or tuple of n
// scalars or a contiguous float64 vector of n: its n values.
bool vector_values(PyObject* obj, int n, double* out);

// An exact aligned float64 ndarray: its data, dimensions (1 or 2) and byte
// strides, for the loops to read in place.
struct View {
    const double* data;
    int nd;
    Py_ssize_t dims[2];
    Py_ssize_t strides[2];
};
// ... of shape (3, 3) with positive strides, as the matmul loop takes it.
bool matrix_view(PyObject* o, View* v);
// `v`, taken from `o` by matrix_view, still reads o's own memory: o's data
// is where it was and, if o owns it, no smaller than what `v` reads.  Code
// that ran since (a property, say) may have reshaped o, changed its dtype or
// resized it; `v` goes on reading what a view of o made then would.
bool still_within(PyObject* o, const View& v);
// The n values of an exact aligned float64 ndarray of shape (n,).
bool vector_read(PyObject* o, int n, double* out);

// New objects: a numpy.float64 and a C-contiguous float64 array (nd 1 or
// 2) holding `values`.  Null with the exception set when out of memory.
PyObject* new_float64(double v);
PyObject* new_array(int nd, const Py_ssize_t* dims, const double* values);

// The routines written in Python are as they were when taken up (their
// code, and the namespaces they read).
bool trace_open();
bool eye_open();
bool norm_open();
bool clip_open();

// np.allclose(a, [0, 0, 0, 1]) for an exact float64 vector a of four, while
// np.allclose's Python code and all it reads are as when taken up: 1 or 0,
// or -1 to step aside.
int allclose_unit_row(PyObject* a);

}  // namespace np::fast
