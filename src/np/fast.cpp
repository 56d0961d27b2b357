// The short road through NumPy's own float64 code; see fast.hpp.
//
// The only translation unit that uses NumPy's C API.  Everything it keeps is
// made once by `take_up` and never changed afterwards.
#include "np/fast.hpp"

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>
#include <numpy/ufuncobject.h>

#include <dlfcn.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace np::fast {

Types types;

static_assert(std::is_same_v<LoopFunction, PyUFuncGenericFunction>, "a loop entry holds NumPy's loop type");

namespace {

// What an entry refers to until taken up: a table whose one entry is never
// the function.
void no_loop(char**, const Py_ssize_t*, const Py_ssize_t*, void*) {}
LoopFunction no_entries[1] = {nullptr};
LoopFunction* const no_table = no_entries;

}  // namespace

LoopEntry arithmetic_loops[kNegativeLoop + 1] = {
    {&no_table, 0, no_loop}, {&no_table, 0, no_loop}, {&no_table, 0, no_loop}, {&no_table, 0, no_loop},
    {&no_table, 0, no_loop}};

namespace {

// One ufunc's loop for given operand types (float64 ones but for the
// comparisons' bool results and the bool operators): the first entry of its
// legacy table with those types, which is the one a call with such operands
// runs.
struct Loop {
    PyUFuncObject* ufunc = nullptr;  // held for the life of the process
    int index = -1;
    PyUFuncGenericFunction function = nullptr;
    void* data = nullptr;

    // Still the entry found when taken up (PyUFunc_ReplaceLoopBySignature
    // may have changed it since).
    bool current() const {
        return function != nullptr && ufunc->functions[index] == function && ufunc->data[index] == data;
    }
};

enum {
    kMatmul = kUfuncCount, kAdd, kClip, kSubtract, kMultiply, kDivide, kNegative,
    kLessEqual, kEqual, kIsfinite, kBitwiseAnd, kBitwiseOr, kLogicalAnd, kLoopCount
};

const char* const kUfuncNames[kLoopCount] = {
    "deg2rad", "rad2deg",  "sin",      "cos",    "sqrt",       "arccos",     "absolute",    "arctan2",
    "matmul",  "add",      "clip",     "subtract", "multiply", "divide",     "negative",    "less_equal",
    "equal",   "isfinite", "bitwise_and", "bitwise_or", "logical_and"};
// Each loop's operand types, outputs last: 'd' float64, '?' bool.
const char* const kSignatures[kLoopCount] = {"dd",  "dd",  "dd",  "dd",  "dd",  "dd",  "dd",
                                             "ddd", "ddd", "ddd", "dddd", "ddd", "ddd", "ddd",
                                             "dd",  "dd?", "dd?", "d?",  "???", "???", "???"};

// The comparison and logic loops that np.allclose(row, [0, 0, 0, 1]) runs
// besides subtract, multiply and add (which Direct checks):
// all(less_equal(abs(x - y), atol + rtol * abs(y)) & isfinite(y) | (x == y)).
constexpr int kAllcloseLoops[] = {kAbsolute, kLessEqual, kIsfinite, kBitwiseAnd, kEqual, kBitwiseOr, kLogicalAnd};

// The loops of the operators, which NumPy's arithmetic on float64 arrays
// runs and the roads replace by single IEEE operations: by Arith, then
// negative's (as in arithmetic_loops).
constexpr int kArithLoops[] = {kAdd, kSubtract, kMultiply, kDivide, kNegative};
static_assert(sizeof kArithLoops / sizeof kArithLoops[0] == sizeof arithmetic_loops / sizeof arithmetic_loops[0],
              "one entry per operator loop");

// A namespace that NumPy's Python-level routines read, watched from take-up
// on: the routines are served only while it holds the very entries it held
// then.  After a change its entries are compared with those once, and the
// answer is kept until the next change.
struct Namespace {
    PyObject* dict = nullptr;      // held
    PyObject* snapshot = nullptr;  // a copy made when taken up (held)
    std::uint64_t agreed = 0;      // the change count when last found the same
    std::uint64_t differed = 0;    // ... when last found different
    bool unchanged() {
        const std::uint64_t now = changes();
        return now == agreed || recheck(now);
    }
#if PY_VERSION_HEX >= 0x030C0000
    std::uint64_t count = 1;  // moved by our dictionary watcher
    std::uint64_t changes() const { return count; }
#else
    std::uint64_t changes() const { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#endif

    // Only the snapshot's own keys are compared: of a namespace shared with
    // everyone (builtins, numpy's), the names the routines' code reads, each
    // bound to what it was bound to when taken up or, where it was absent
    // then, to `State::absent`; other names may come and go.
    bool partial = false;

private:
    // After a change: its entries compared with the snapshot's, once per
    // change count.  Kept out of line, so that the check above stays a few
    // instructions wherever it is inlined.
    [[gnu::noinline]] bool recheck(std::uint64_t now) {
        if (now == differed) return false;
        if (same_entries()) {
            agreed = now;
            return true;
        }
        differed = now;
        return false;
    }
    bool same_entries() const;
};

// A Python function such a routine runs, as it was when taken up: a new
// code object, defaults or keyword defaults make it another function.  Each
// object is held, so that no other can take its place at the same address.
struct Code {
    PyObject* fn = nullptr;
    PyObject* code = nullptr;
    PyObject* defaults = nullptr;
    PyObject* kwdefaults = nullptr;  // its entries are watched as a namespace
    // A closure's first cell and what it held (a cell's contents can be
    // replaced).
    PyObject* cell = nullptr;
    PyObject* content = nullptr;
    bool unchanged() const {
        return PyFunction_GET_CODE(fn) == code && PyFunction_GET_DEFAULTS(fn) == defaults &&
               PyFunction_GET_KW_DEFAULTS(fn) == kwdefaults && (cell == nullptr || PyCell_GET(cell) == content);
    }
};

// One of NumPy's routines written in Python (trace, eye, linalg.norm, clip,
// allclose): what it runs and reads, each of which must be as it was when
// taken up.
struct PyRoutine {
    static constexpr int kMax = 48;
    Code codes[kMax];
    int ncodes = 0;
    Namespace* spaces[kMax] = {};  // in State::spaces
    int nspaces = 0;
    bool ready = false;  // everything found, NumPy's own and as the road computes when taken up
#if PY_VERSION_HEX >= 0x030C0000
    mutable std::uint64_t seen = 0;  // State::changes when its namespaces were last found unchanged
#endif

    bool current() const;
};

enum { kTrace, kEye, kNorm, kClip_, kAllclose, kPyRoutineCount };
constexpr int kMaxSpaces = 128;

struct State {
    PyObject* numpy = nullptr;            // the module taken up (held)
    PyObject* attrs = nullptr;            // dict: name -> numpy.<name> when taken up
    PyArray_Descr* float64 = nullptr;     // the builtin float64 descriptor (held)
    Loop loops[kLoopCount];
    Namespace spaces[kMaxSpaces];
    int nspaces = 0;
#if PY_VERSION_HEX >= 0x030C0000
    std::uint64_t changes = 1;  // moved with every watched namespace's count
#endif
    PyRoutine routines[kPyRoutineCount];
    PyObject* absent = nullptr;      // the marker of a name a namespace did not hold (held)
    PyObject* numpy_dir = nullptr;   // numpy's package folder, ending in a separator (held)
    PyObject* linalg = nullptr;  // numpy.linalg when taken up (held)
    PyObject* norm = nullptr;    // numpy.linalg.norm when taken up (held)
};
State s;

// The same keys bound to the same objects, leaving out (of a whole
// namespace) the registry that the warnings machinery keeps in the
// namespace of code that warned (no code runs: the keys are str).
bool Namespace::same_entries() const {
    Py_ssize_t pos = 0, n = 0;
    PyObject *key, *value;
    while (PyDict_Next(snapshot, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        if (!partial && PyUnicode_CompareWithASCIIString(key, "__warningregistry__") == 0) continue;
        ++n;
        // The search compares the key with any key of `dict` of the same
        // hash, which for a key that is not a str runs its __eq__: the
        // snapshot's key and value are held across it.
        Py_INCREF(key);
        Py_INCREF(value);
        PyObject* now = PyDict_GetItemWithError(dict, key);
        const bool same = now == (value == s.absent ? nullptr : value) && !PyErr_Occurred();
        PyErr_Clear();
        Py_DECREF(key);
        Py_DECREF(value);
        if (!same) return false;
    }
    if (partial) return true;
    pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        if (PyUnicode_CompareWithASCIIString(key, "__warningregistry__") != 0) --n;
    }
    return n == 0;
}

bool PyRoutine::current() const {
    // Their code reads numpy's attributes (np.matrix, np._NoValue) through
    // the attribute protocol, which only a plain module object leaves alone.
    if (!ready || Py_TYPE(s.numpy) != &PyModule_Type) return false;
#if PY_VERSION_HEX >= 0x030C0000
    // None of the watched namespaces has changed since they were last found
    // as they were: one comparison.
    if (seen != s.changes) {
        for (int i = 0; i < nspaces; ++i)
            if (!spaces[i]->unchanged()) return false;
        seen = s.changes;
    }
#else
    for (int i = 0; i < nspaces; ++i)
        if (!spaces[i]->unchanged()) return false;
#endif
    for (int i = 0; i < ncodes; ++i)
        if (!codes[i].unchanged()) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Floating-point status, as NumPy reads it after each loop.

inline void clear_flags() {
    if (std::fetestexcept(kFlags) != 0) std::feclearexcept(kFlags);
}
inline bool flags_raised() { return std::fetestexcept(kFlags) != 0; }

// ---------------------------------------------------------------------------
// Operands

constexpr long long kExactInt = 1LL << 53;

// x <op> y, one IEEE operation.
inline double apply(Arith op, double x, double y) {
    switch (op) {
        case Arith::kAdd: return x + y;
        case Arith::kSub: return x - y;
        case Arith::kMul: return x * y;
        default: return x / y;
    }
}

}  // namespace

// A Python float, an exact numpy.float64, or (when `ints`) a Python int of
// magnitude at most 2**53, which converts to float64 exactly (a larger one
// rounds, and NumPy's conversion may round it otherwise than the current
// rounding mode does).
bool scalar_value(PyObject* x, double* v, bool ints) {
    PyTypeObject* t = Py_TYPE(x);
    if (t == &PyFloat_Type) {
        *v = PyFloat_AS_DOUBLE(x);
        return true;
    }
    if (t == types.float64) {
        *v = PyArrayScalar_VAL(x, Double);
        return true;
    }
    if (ints && t == &PyLong_Type) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (overflow != 0 || (i == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        if (i > kExactInt || i < -kExactInt) return false;
        *v = static_cast<double>(i);
        return true;
    }
    return false;
}

namespace {

// An exact ndarray of the builtin float64 dtype, aligned.
bool plain_array(PyObject* o) {
    if (Py_TYPE(o) != types.ndarray) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(o);
    return PyArray_DESCR(a) == s.float64 && PyArray_CHKFLAGS(a, NPY_ARRAY_ALIGNED);
}

// ... and C-contiguous with 1 or 2 dimensions and at most kMaxItems items.
constexpr npy_intp kMaxItems = 64;
bool plain_contiguous(PyObject* o) {
    if (!plain_array(o)) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(o);
    const int nd = PyArray_NDIM(a);
    return (nd == 1 || nd == 2) && PyArray_CHKFLAGS(a, NPY_ARRAY_C_CONTIGUOUS) && PyArray_SIZE(a) <= kMaxItems;
}

double* data_of(PyObject* o) { return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(o))); }

// ---------------------------------------------------------------------------
// Results

// A numpy.float64, or null with no exception set.
PyObject* float64_or_null(double v) {
    PyObject* o = new_float64(v);
    if (o == nullptr) PyErr_Clear();
    return o;
}

// A new C-contiguous float64 array owning its data, as np.array and the
// ufuncs make their results.
PyObject* new_array(int nd, const npy_intp* dims) {
    PyObject* o = PyArray_SimpleNew(nd, const_cast<npy_intp*>(dims), NPY_DOUBLE);
    if (o == nullptr) PyErr_Clear();
    return o;
}

// ---------------------------------------------------------------------------
// Sequences of scalars, as np.array reads them

struct Gathered {
    double values[kMaxItems];
    int nd = 0;
    npy_intp dims[2] = {0, 0};
    bool all_ints = true;
};

bool is_sequence(PyObject* o) { return PyList_CheckExact(o) || PyTuple_CheckExact(o); }

bool gather_items(PyObject* seq, double* out, bool* all_ints) {
    const Py_ssize_t n = Py_SIZE(seq);
    PyObject** items = PyList_CheckExact(seq) ? reinterpret_cast<PyListObject*>(seq)->ob_item
                                              : reinterpret_cast<PyTupleObject*>(seq)->ob_item;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* x = items[i];
        if (Py_TYPE(x) != &PyLong_Type) *all_ints = false;
        if (!scalar_value(x, &out[i], true)) return false;
    }
    return true;
}

// A list or tuple of scalars, or a list or tuple of equally long lists or
// tuples of scalars (no element of which may run code while read).
bool gather(PyObject* obj, Gathered* g) {
    if (!is_sequence(obj)) return false;
    const Py_ssize_t rows = Py_SIZE(obj);
    if (rows < 1 || rows > kMaxItems) return false;
    PyObject* first = PySequence_Fast_GET_ITEM(obj, 0);
    if (!is_sequence(first)) {
        g->nd = 1;
        g->dims[0] = rows;
        return gather_items(obj, g->values, &g->all_ints);
    }
    const Py_ssize_t cols = Py_SIZE(first);
    if (cols < 1 || rows * cols > kMaxItems) return false;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        PyObject* row = PySequence_Fast_GET_ITEM(obj, r);
        if (!is_sequence(row) || Py_SIZE(row) != cols) return false;
        if (!gather_items(row, g->values + r * cols, &g->all_ints)) return false;
    }
    g->nd = 2;
    g->dims[0] = rows;
    g->dims[1] = cols;
    return true;
}

PyObject* array_from(const Gathered& g) {
    PyObject* out = new_array(g.nd, g.dims);
    if (out == nullptr) return nullptr;
    const npy_intp n = g.nd == 1 ? g.dims[0] : g.dims[0] * g.dims[1];
    std::memcpy(data_of(out), g.values, static_cast<std::size_t>(n) * sizeof(double));
    return out;
}

// ---------------------------------------------------------------------------
// Taking up

bool find_loop(PyObject* numpy, int which) {
    PyObject* f = PyObject_GetAttrString(numpy, kUfuncNames[which]);
    if (f == nullptr) return false;
    if (Py_TYPE(f) != &PyUFunc_Type) {
        Py_DECREF(f);
        return false;
    }
    PyUFuncObject* u = reinterpret_cast<PyUFuncObject*>(f);
    const char* signature = kSignatures[which];
    const int nargs = static_cast<int>(std::strlen(signature));
    if (u->nargs != nargs || u->nout != 1 || u->functions == nullptr || u->types == nullptr) {
        Py_DECREF(f);
        return false;
    }
    for (int i = 0; i < u->ntypes; ++i) {
        bool same = true;
        for (int k = 0; k < nargs; ++k)
            same = same && u->types[i * nargs + k] == (signature[k] == 'd' ? NPY_DOUBLE : NPY_BOOL);
        if (same && u->functions[i] != nullptr) {
            s.loops[which] = Loop{u, i, u->functions[i], u->data != nullptr ? u->data[i] : nullptr};
            return true;  // the reference is kept
        }
    }
    Py_DECREF(f);
    return false;
}

// ---------------------------------------------------------------------------
// Checking the loops found: a loop may have been replaced before we came
// (PyUFunc_ReplaceLoopBySignature), and then it is not NumPy's.

// The load address of the shared object that `p` lies in, or null.
const void* object_of(const void* p) {
    Dl_info info;
    return dladdr(p, &info) != 0 ? info.dli_fbase : nullptr;
}

// Probe operands: none of the operations on them raises a flag (so no NaN
// comes out), most of the results are rounded, and some are signed zeros.
constexpr int kProbes = 8;
constexpr double kProbeX[kProbes] = {0.1, 0.3333333333333333, -2.5, 1e300, -0.0, 7.0, 123456.789, 1.0};
constexpr double kProbeY[kProbes] = {0.7, 3.0, 1e-17, 3.7e-5, 2.0, -3.0, 0.001, -1.0};

// Runs the loop over n probes x (and y), as n contiguous elements (the
// vector kernels) and as one element with strides 0 (the scalar ones);
// `out` receives 2 * n results.
template <typename In, typename Out>
void run_probes(const Loop& loop, int nin, const In* px, const In* py, int n, Out* out) {
    In x[kProbes], y[kProbes];
    std::memcpy(x, px, n * sizeof(In));
    if (nin == 2) std::memcpy(y, py, n * sizeof(In));
    char* args[3] = {reinterpret_cast<char*>(x), reinterpret_cast<char*>(y), nullptr};
    args[nin] = reinterpret_cast<char*>(out);
    npy_intp count = n;
    npy_intp steps[3] = {sizeof(In), sizeof(In), sizeof(Out)};
    steps[nin] = sizeof(Out);
    loop.function(args, &count, steps, loop.data);
    for (int i = 0; i < n; ++i) {
        args[0] = reinterpret_cast<char*>(&x[i]);
        args[1] = reinterpret_cast<char*>(&y[i]);
        args[nin] = reinterpret_cast<char*>(&out[n + i]);
        npy_intp one = 1;
        npy_intp none[3] = {0, 0, 0};
        loop.function(args, &one, none, loop.data);
    }
}

// The loop gives what the roads compute in its place, bit for bit: x <op> y,
// or -x for negative's (op null).
bool computes(const Loop& loop, const Arith* op) {
    double got[2 * kProbes], want[2 * kProbes];
    run_probes(loop, op != nullptr ? 2 : 1, kProbeX, kProbeY, kProbes, got);
    for (int i = 0; i < 2 * kProbes; ++i) {
        double x = kProbeX[i % kProbes], y = kProbeY[i % kProbes];
        fence(x);  // computed now, in the rounding mode in force, as the loop did
        fence(y);
        want[i] = op != nullptr ? apply(*op, x, y) : -x;
        fence(want[i]);
    }
    return std::memcmp(got, want, sizeof got) == 0;
}

// Probes of the comparisons: equal pairs, signed zeros, infinities, NaN and
// the smallest subnormal among them.
constexpr double kInf = HUGE_VAL;
constexpr double kCompareX[kProbes] = {0.1, -0.0, 1.0, 2.0, kInf, __builtin_nan(""), 5e-324, -kInf};
constexpr double kCompareY[kProbes] = {0.7, 0.0, 1.0, 1.0, kInf, 1.0, 0.0, __builtin_nan("")};
// ... and of the bool operators: every pair.
constexpr int kBoolProbes = 4;
constexpr npy_bool kBoolX[kBoolProbes] = {0, 0, 1, 1};
constexpr npy_bool kBoolY[kBoolProbes] = {0, 1, 0, 1};

// A comparison or bool operator's loop gives C's answer on the probes.
bool decides(const Loop& loop, int which) {
    npy_bool got[2 * kProbes];
    const bool bools = which == kBitwiseAnd || which == kBitwiseOr || which == kLogicalAnd;
    const int n = bools ? kBoolProbes : kProbes;
    if (bools)
        run_probes(loop, 2, kBoolX, kBoolY, n, got);
    else
        run_probes(loop, which == kIsfinite ? 1 : 2, kCompareX, kCompareY, n, got);
    for (int i = 0; i < 2 * n; ++i) {
        const int k = i % n;
        bool want;
        switch (which) {
            case kLessEqual: want = __builtin_islessequal(kCompareX[k], kCompareY[k]); break;
            case kEqual: want = kCompareX[k] == kCompareY[k]; break;
            case kIsfinite: want = std::isfinite(kCompareX[k]); break;
            case kBitwiseOr: want = kBoolX[k] != 0 || kBoolY[k] != 0; break;
            default: want = kBoolX[k] != 0 && kBoolY[k] != 0; break;
        }
        if (got[i] != static_cast<npy_bool>(want)) return false;
    }
    return true;
}

// Every loop found lies in the extension that defines NumPy's ufunc type,
// the operators' loops compute the single IEEE operations that the roads
// do in their place, and the comparison and logic loops decide as C does; a
// loop that does not is dropped, and what would use it
// steps aside for the life of the process.  The floating-point flags are
// left as they were.
void check_loops() {
    std::fexcept_t flags;
    std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
    const void* numpy_object = object_of(&PyUFunc_Type);
    for (int i = 0; i < kLoopCount; ++i) {
        Loop& loop = s.loops[i];
        if (loop.function == nullptr) continue;
        void* address;
        std::memcpy(&address, &loop.function, sizeof address);
        bool own = numpy_object != nullptr && object_of(address) == numpy_object;
        for (int k = 0; k < 4; ++k) {
            const Arith op = static_cast<Arith>(k);
            if (own && i == kArithLoops[k]) own = computes(loop, &op);
        }
        if (own && i == kNegative) own = computes(loop, nullptr);
        if (own && i >= kLessEqual) own = decides(loop, i);
        if (!own) loop.function = nullptr;
    }
    std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
    // the operators' loops, as Direct checks them
    for (int k = 0; k <= kNegativeLoop; ++k) {
        const Loop& loop = s.loops[kArithLoops[k]];
        if (loop.function != nullptr) arithmetic_loops[k] = {&loop.ufunc->functions, loop.index, loop.function};
    }
}

// ---------------------------------------------------------------------------
// Taking up the routines written in Python

#if PY_VERSION_HEX >= 0x030C0000
int g_watcher = -1;

int on_change(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
    ++s.changes;
    for (int i = 0; i < s.nspaces; ++i)
        if (s.spaces[i].dict == dict) ++s.spaces[i].count;
    return 0;
}
#endif

// The index of `dict` among the watched namespaces, watched from now on, or
// -1 when it cannot be watched.  With `names` (a tuple of str), only those
// names are watched: what it holds for each now, or that it holds nothing.
int watch(PyObject* dict, PyObject* names = nullptr) {
    if (dict == nullptr || !PyDict_CheckExact(dict)) return -1;
    for (int i = 0; i < s.nspaces; ++i)
        if (s.spaces[i].dict == dict && !s.spaces[i].partial && names == nullptr) return i;
    if (s.nspaces == kMaxSpaces) return -1;
#if PY_VERSION_HEX >= 0x030C0000
    if (g_watcher < 0) g_watcher = PyDict_AddWatcher(on_change);
    if (g_watcher < 0 || PyDict_Watch(g_watcher, dict) < 0) {
        PyErr_Clear();
        return -1;
    }
#endif
    PyObject* snapshot = names == nullptr ? PyDict_Copy(dict) : PyDict_New();
    for (Py_ssize_t i = 0; snapshot != nullptr && names != nullptr && i < PyTuple_GET_SIZE(names); ++i) {
        PyObject* key = PyTuple_GET_ITEM(names, i);
        PyObject* value = PyDict_GetItemWithError(dict, key);
        if (value == nullptr && PyErr_Occurred()) Py_CLEAR(snapshot);
        if (snapshot != nullptr && PyDict_SetItem(snapshot, key, value != nullptr ? value : s.absent) < 0)
            Py_CLEAR(snapshot);
    }
    if (snapshot == nullptr || PyErr_Occurred()) {
        Py_XDECREF(snapshot);
        PyErr_Clear();
        return -1;
    }
    Namespace& n = s.spaces[s.nspaces];
    n.partial = names != nullptr;
    Py_INCREF(dict);
    n.dict = dict;
    n.snapshot = snapshot;
    n.agreed = n.changes();
    n.differed = n.agreed - 1;
    return s.nspaces++;
}

// The routine reads `dict` (all of it, or with `names` those names); a
// namespace it already watches as a whole is not watched again.
bool add_space(PyRoutine& r, PyObject* dict, PyObject* names = nullptr) {
    for (int i = 0; i < r.nspaces; ++i) {
        const Namespace& n = *r.spaces[i];
        if (n.dict == dict && (!n.partial || names != nullptr)) return true;
    }
    const int i = watch(dict, names);
    if (i < 0 || r.nspaces == PyRoutine::kMax) return false;
    r.spaces[r.nspaces++] = &s.spaces[i];
    return true;
}

// The routine runs `fn`: its code, defaults, keyword defaults (and their
// entries) and the contents of its closure's cell are kept as they are.
bool add_code(PyRoutine& r, PyObject* fn) {
    if (fn == nullptr || !PyFunction_Check(fn) || r.ncodes == PyRoutine::kMax) return false;
    for (int i = 0; i < r.ncodes; ++i)
        if (r.codes[i].fn == fn) return true;
    PyObject* closure = PyFunction_GET_CLOSURE(fn);
    PyObject* cell = closure != nullptr && PyTuple_GET_SIZE(closure) > 0 ? PyTuple_GET_ITEM(closure, 0) : nullptr;
    if (closure != nullptr && PyTuple_GET_SIZE(closure) > 1) return false;  // one cell at most
    PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(fn);
    if (kwdefaults != nullptr && !add_space(r, kwdefaults)) return false;
    Code c{fn,   PyFunction_GET_CODE(fn), PyFunction_GET_DEFAULTS(fn), kwdefaults,
           cell, cell != nullptr ? PyCell_GET(cell) : nullptr};
    for (PyObject* o : {c.fn, c.code, c.defaults, c.kwdefaults, c.cell, c.content}) Py_XINCREF(o);
    r.codes[r.ncodes++] = c;
    return true;
}

// Taking up reads objects out of namespaces, classes and closures and then
// runs code that may change them (a search that compares a key that is not
// a str, an attribute read, an import through a replaced __import__): every
// object it reads so is kept for the life of the process, so that none of
// the pointers it holds can be left dangling.  Returns `v`.
PyObject* keep(PyObject* v) {
    Py_XINCREF(v);
    return v;
}

// dict[key] (key a str), kept, or null with no error set.
PyObject* lookup(PyObject* dict, PyObject* key) {
    PyObject* v = keep(PyDict_GetItemWithError(dict, key));
    PyErr_Clear();
    return v;
}

// dict[name], kept, or null.  The entries are gone through rather than
// searched, so no code runs.
PyObject* entry(PyObject* dict, const char* name) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (PyUnicode_CheckExact(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) return keep(value);
    return nullptr;
}

// `v` is multiarray's own function `name`.
bool multiarray_function(PyObject* multiarray, PyObject* v, const char* name) {
    return multiarray != nullptr && v != nullptr && PyCFunction_Check(v) && PyCFunction_GET_SELF(v) == multiarray &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(v)->m_ml->ml_name, name) == 0;
}

// The Python function a routine runs: itself, or the implementation behind
// one of NumPy's array-function dispatchers.  A new reference, or null.
PyObject* implementation(PyObject* v) {
    if (PyFunction_Check(v)) {
        Py_INCREF(v);
        return v;
    }
    if (std::strcmp(Py_TYPE(v)->tp_name, "numpy._ArrayFunctionDispatcher") != 0) return nullptr;
    PyObject* impl = PyObject_GetAttrString(v, "_implementation");
    if (impl == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyFunction_Check(impl)) {
        Py_DECREF(impl);
        return nullptr;
    }
    return impl;
}

// `g` is the namespace of a module as imported (sys.modules holds it under
// the name it gives) whose file is one of NumPy's or contextlib's; its
// file, borrowed, or null.
PyObject* own_module(PyObject* g) {
    PyObject* name = entry(g, "__name__");
    PyObject* file = entry(g, "__file__");
    if (name == nullptr || !PyUnicode_CheckExact(name) || file == nullptr || !PyUnicode_CheckExact(file) ||
        s.numpy_dir == nullptr)
        return nullptr;
    PyObject* m = lookup(PyImport_GetModuleDict(), name);
    const bool ours = m != nullptr && PyModule_CheckExact(m) && PyModule_GetDict(m) == g &&
                      (PyUnicode_Tailmatch(file, s.numpy_dir, 0, PY_SSIZE_T_MAX, -1) == 1 ||
                       PyUnicode_CompareWithASCIIString(name, "contextlib") == 0);
    PyErr_Clear();
    return ours ? file : nullptr;
}

// ... and `code` was compiled from that file.
bool own_code(PyObject* g, PyObject* code) {
    PyObject* file = own_module(g);
    PyObject* filename = reinterpret_cast<PyCodeObject*>(code)->co_filename;
    const bool same = file != nullptr && PyUnicode_CheckExact(filename) && PyUnicode_Compare(filename, file) == 0;
    PyErr_Clear();
    return same;
}

// `fn` is a plain function whose code, `name`, was compiled from its own
// module's file.
bool own_code_named(PyObject* fn, const char* name) {
    if (fn == nullptr || !PyFunction_Check(fn)) return false;
    PyObject* code = PyFunction_GET_CODE(fn);
    return PyUnicode_CompareWithASCIIString(reinterpret_cast<PyCodeObject*>(code)->co_name, name) == 0 &&
           own_code(PyFunction_GET_GLOBALS(fn), code);
}

// ... and is itself named `name`.
bool own_function(PyObject* fn, const char* name) {
    if (!own_code_named(fn, name)) return false;
    PyObject* fn_name = reinterpret_cast<PyFunctionObject*>(fn)->func_name;
    return PyUnicode_CheckExact(fn_name) && PyUnicode_CompareWithASCIIString(fn_name, name) == 0;
}

// The start of NumPy's array-function dispatcher object, as NumPy 2 lays
// it out: its vectorcall entry, its __dict__, the relevant-argument
// function (a Python function that each call runs, reachable from Python
// only through the garbage collector) and the implementation.
struct DispatcherHead {
    PyObject_HEAD
    void* vectorcall;
    PyObject* dict;
    PyObject* relevant_arg_func;
    PyObject* default_impl;
};

// The relevant-argument function of a dispatcher, borrowed, once its
// __dict__ and _implementation confirm the layout above; null without one
// (or when the layout is not confirmed: then `*confirmed` is false).
PyObject* relevant_arg_function(PyObject* d, bool* confirmed) {
    *confirmed = false;
    if (std::strcmp(Py_TYPE(d)->tp_name, "numpy._ArrayFunctionDispatcher") != 0 ||
        Py_TYPE(d)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(DispatcherHead)))
        return nullptr;
    PyObject* dict = PyObject_GetAttrString(d, "__dict__");
    PyObject* impl = PyObject_GetAttrString(d, "_implementation");
    const DispatcherHead* head = reinterpret_cast<const DispatcherHead*>(d);
    *confirmed = dict != nullptr && impl != nullptr && head->dict == dict && head->default_impl == impl;
    Py_XDECREF(dict);
    Py_XDECREF(impl);
    PyErr_Clear();
    return *confirmed ? keep(head->relevant_arg_func) : nullptr;
}

// A dispatcher's relevant-argument function, compiled from NumPy's files,
// is run by the routine (a dispatcher without one runs none).
bool add_relevant_arg_function(PyRoutine& r, PyObject* d) {
    bool confirmed = false;
    PyObject* fn = relevant_arg_function(d, &confirmed);
    if (!confirmed) return false;
    if (fn == nullptr) return true;
    return PyFunction_Check(fn) && own_code(PyFunction_GET_GLOBALS(fn), PyFunction_GET_CODE(fn)) && add_code(r, fn);
}

// g[name] is NumPy's own routine `name`, defined there (a function, or an
// array-function dispatcher over one), and the routine runs it (and the
// dispatcher's relevant-argument function): its function, borrowed, or
// null.  With `expected`, g[name] must be that
// object.
PyObject* add_own(PyRoutine& r, PyObject* g, const char* name, PyObject* expected = nullptr) {
    PyObject* v = g != nullptr ? entry(g, name) : nullptr;
    if (v == nullptr || (expected != nullptr && v != expected)) return nullptr;
    PyObject* fn = implementation(v);
    if (fn == nullptr) return nullptr;
    const bool ok = PyFunction_GET_GLOBALS(fn) == g && own_function(fn, name) && add_code(r, fn) &&
                    (fn == v || add_relevant_arg_function(r, v));
    Py_DECREF(fn);  // the routine holds it now
    return ok ? fn : nullptr;
}

// The first function named `name` along the class's method resolution order,
// borrowed, or null.
PyObject* method_of(PyObject* cls, const char* name) {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        if (PyObject* f = dict != nullptr ? entry(dict, name) : nullptr) return PyFunction_Check(f) ? f : nullptr;
    }
    return nullptr;
}

// The class's method `name`, defined in the class's own module (which binds
// the class under its name), and run by the routine.
bool add_method(PyRoutine& r, PyObject* cls, const char* name) {
    PyObject* fn = method_of(cls, name);
    if (fn == nullptr || !own_function(fn, name)) return false;
    PyObject* g = PyFunction_GET_GLOBALS(fn);
    PyObject* cls_name = PyObject_GetAttrString(cls, "__name__");
    const bool bound =
        cls_name != nullptr && PyUnicode_CheckExact(cls_name) && lookup(g, cls_name) == cls;
    Py_XDECREF(cls_name);
    PyErr_Clear();
    return bound && add_code(r, fn);
}

// Every name the code reads (its co_names) and the names read by each code
// object nested in it (generator expressions, comprehensions), into `all`.
bool collect_names(PyObject* code, PyObject* all) {
    PyCodeObject* c = reinterpret_cast<PyCodeObject*>(code);
    if (!PyTuple_Check(c->co_names) || !PyTuple_Check(c->co_consts)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->co_names); ++i)
        if (PySet_Add(all, PyTuple_GET_ITEM(c->co_names, i)) < 0) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->co_consts); ++i) {
        PyObject* k = PyTuple_GET_ITEM(c->co_consts, i);
        if (PyCode_Check(k) && !collect_names(k, all)) return false;
    }
    return true;
}

// Every name the routine's functions read, as a tuple; a new reference, or
// null.
PyObject* names_read(const PyRoutine& r) {
    PyObject* all = PySet_New(nullptr);
    for (int i = 0; all != nullptr && i < r.ncodes; ++i)
        if (!collect_names(r.codes[i].code, all)) Py_CLEAR(all);
    PyObject* tuple = all != nullptr ? PySequence_Tuple(all) : nullptr;
    Py_XDECREF(all);
    if (tuple == nullptr) PyErr_Clear();
    return tuple;
}

// The function's code names `name` among the globals and attributes it
// reads, also in its nested code.
bool reads_name(PyObject* fn, const char* name) {
    PyObject* all = PySet_New(nullptr);
    PyObject* key = PyUnicode_FromString(name);
    const bool found = all == nullptr || key == nullptr || !collect_names(PyFunction_GET_CODE(fn), all) ||
                       PySet_Contains(all, key) != 0;  // unreadable: assume the worst
    Py_XDECREF(key);
    Py_XDECREF(all);
    PyErr_Clear();
    return found;
}

// `v` is the interpreter's own: one of the builtins module's functions, a
// static type (int, float, isinstance's kind), or one of its constants.
bool interpreters_own(PyObject* v, PyObject* builtins) {
    if (PyCFunction_Check(v)) return PyCFunction_GET_SELF(v) == builtins;
    if (PyType_Check(v)) return !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(v), Py_TPFLAGS_HEAPTYPE);
    return v == Py_None || v == Py_Ellipsis || v == Py_NotImplemented || v == Py_True || v == Py_False;
}

// A class that its module, one of NumPy's or contextlib's, binds under its
// name, made by type (or abc's ABCMeta, which contextlib's classes have).
bool own_class(PyObject* cls) {
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(cls);
    if (!PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE)) return true;  // the interpreter's or an extension's
    PyObject* abc = PyImport_ImportModule("abc");
    PyObject* abc_meta = abc != nullptr ? PyObject_GetAttrString(abc, "ABCMeta") : nullptr;
    const bool plain_meta = Py_TYPE(cls) == &PyType_Type || reinterpret_cast<PyObject*>(Py_TYPE(cls)) == abc_meta;
    Py_XDECREF(abc_meta);
    Py_XDECREF(abc);
    PyObject* module = entry(t->tp_dict, "__module__");
    PyObject* m = module != nullptr && PyUnicode_CheckExact(module) ? lookup(PyImport_GetModuleDict(), module) : nullptr;
    PyObject* g = m != nullptr && PyModule_CheckExact(m) ? PyModule_GetDict(m) : nullptr;
    const bool bound = plain_meta && g != nullptr && own_module(g) != nullptr &&
                       entry(g, t->tp_name) == cls;
    PyErr_Clear();
    return bound;
}

// A value the routines' code reads from a namespace is NumPy's or the
// interpreter's own: anything that cannot be called; a module; a function
// compiled from one of NumPy's or contextlib's files; a module's built-in
// function, or a built-in method of one of these (umr_all, logical_and's
// reduce); a ufunc of compiled loops; one of NumPy's dispatchers over such a
// function; one of their classes.
bool own_value(PyObject* v) {
    if (PyModule_CheckExact(v) || !PyCallable_Check(v)) return true;
    if (PyFunction_Check(v)) return own_code(PyFunction_GET_GLOBALS(v), PyFunction_GET_CODE(v));
    if (PyCFunction_Check(v)) {  // a module's function, or a method of one of these (add.reduce)
        PyObject* self = PyCFunction_GET_SELF(v);
        return self != nullptr && (PyModule_Check(self) || (!PyCFunction_Check(self) && own_value(self)));
    }
    if (PyType_Check(v)) return own_class(v);
    if (Py_TYPE(v) == &PyUFunc_Type) {
        const PyUFuncObject* u = reinterpret_cast<PyUFuncObject*>(v);
        for (int i = 0; u->types != nullptr && i < u->ntypes * u->nargs; ++i)
            if (u->types[i] != NPY_OBJECT) return true;  // not frompyfunc's
        return false;
    }
    if (std::strcmp(Py_TYPE(v)->tp_name, "numpy._ArrayFunctionDispatcher") == 0) {
        PyObject* impl = PyObject_GetAttrString(v, "_implementation");
        const bool own = impl != nullptr && (PyFunction_Check(impl) || PyCFunction_Check(impl)) && own_value(impl);
        Py_XDECREF(impl);
        PyErr_Clear();
        return own;
    }
    return false;
}

// Of a module the routine reads as a global, the names its code reads,
// each NumPy's or the interpreter's own.
bool add_module(PyRoutine& r, PyObject* module, PyObject* names) {
    PyObject* dict = PyModule_GetDict(module);
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(names); ++k) {
        PyObject* v = lookup(dict, PyTuple_GET_ITEM(names, k));
        if (v != nullptr && !own_value(v)) return false;
    }
    PyErr_Clear();
    return add_space(r, dict, names);
}

// What the routine's functions read besides their own namespaces: each of
// those namespaces as a whole; of every module they read as a global (np,
// um, multiarray, builtins, operator ...), the names their code reads; and
// of builtins, where the names not in their namespaces are looked up, the
// same names, each of which must be the interpreter's own.
bool add_reads(PyRoutine& r) {
    PyObject* names = names_read(r);
    PyObject* builtins = PyImport_ImportModule("builtins");
    PyObject* bdict = builtins != nullptr ? PyModule_GetDict(builtins) : nullptr;
    bool ok = names != nullptr && bdict != nullptr;
    for (int i = 0, n = r.ncodes; ok && i < n; ++i) {
        PyObject* g = PyFunction_GET_GLOBALS(r.codes[i].fn);
        PyObject* b = entry(g, "__builtins__");
        ok = add_space(r, g) && b != nullptr && (b == builtins || b == bdict);
#if PY_VERSION_HEX >= 0x030A0000
        ok = ok && reinterpret_cast<PyFunctionObject*>(r.codes[i].fn)->func_builtins == bdict;
#endif
        for (Py_ssize_t k = 0; ok && k < PyTuple_GET_SIZE(names); ++k) {
            PyObject* name = PyTuple_GET_ITEM(names, k);
            PyObject* v = keep(PyDict_GetItemWithError(g, name));
            if (v != nullptr) ok = own_value(v);
            if (ok && v != nullptr && PyModule_CheckExact(v)) ok = add_module(r, v, names);
            if (v == nullptr && !PyErr_Occurred()) {
                PyObject* builtin = keep(PyDict_GetItemWithError(bdict, name));
                ok = builtin == nullptr ? !PyErr_Occurred() : interpreters_own(builtin, builtins);
            }
            ok = ok && !PyErr_Occurred();
        }
    }
    ok = ok && add_space(r, bdict, names);
    Py_XDECREF(builtins);
    Py_XDECREF(names);
    PyErr_Clear();
    return ok;
}

// numpy.trace: asanyarray(a).trace(), an add.reduce of the diagonal.
bool take_up_trace(PyObject* numpy, PyObject* multiarray, PyObject* v, PyRoutine& r) {
    PyObject* impl = implementation(v);
    if (impl == nullptr) return false;
    PyObject* g = PyFunction_GET_GLOBALS(impl);
    Py_DECREF(impl);
    return s.loops[kAdd].function != nullptr && entry(g, "np") == numpy &&
           multiarray_function(multiarray, entry(g, "asanyarray"), "asanyarray") &&
           multiarray_function(multiarray, entry(g, "asarray"), "asarray") && add_own(r, g, "trace", v) &&
           add_own(r, g, "_trace_dispatcher") && add_reads(r);
}

// numpy.eye: zeros((N, N)), then ones on the diagonal.
bool take_up_eye(PyObject* multiarray, PyObject* v, PyRoutine& r) {
    PyObject* impl = implementation(v);
    if (impl == nullptr) return false;
    PyObject* g = PyFunction_GET_GLOBALS(impl);
    Py_DECREF(impl);
    PyObject* op = entry(g, "operator");
    return multiarray_function(multiarray, entry(g, "zeros"), "zeros") && op != nullptr && PyModule_CheckExact(op) &&
           add_own(r, g, "eye", v) && add_reads(r);
}

// numpy.linalg.norm: sqrt(x.dot(x)) for a vector.
bool take_up_norm(PyObject* multiarray, PyObject* linalg, PyObject* v, PyRoutine& r) {
    PyObject* impl = implementation(v);
    if (impl == nullptr) return false;
    PyObject* g = PyFunction_GET_GLOBALS(impl);
    Py_DECREF(impl);
    return s.loops[kSqrt].function != nullptr &&
           entry(g, "sqrt") == reinterpret_cast<PyObject*>(s.loops[kSqrt].ufunc) &&
           multiarray_function(multiarray, entry(g, "asarray"), "asarray") && add_own(r, g, "norm", v) &&
           add_own(r, g, "_norm_dispatcher") && add_own(r, g, "isComplexType") && add_reads(r) &&
           add_space(r, PyModule_GetDict(linalg));
}

// numpy.clip(a, lo, hi) of a float64 scalar: _wrapfunc(a, 'clip', lo, hi),
// the scalar's clip, _methods._clip and so umath's clip ufunc.
bool take_up_clip(PyObject* numpy, PyObject* v, PyRoutine& r) {
    PyObject* impl = implementation(v);
    if (impl == nullptr) return false;
    PyObject* g = PyFunction_GET_GLOBALS(impl);
    Py_DECREF(impl);
    PyObject* methods = PyImport_ImportModule("numpy._core._methods");
    if (methods == nullptr) PyErr_Clear();
    PyObject* mg = methods != nullptr && PyModule_CheckExact(methods) ? PyModule_GetDict(methods) : nullptr;
    PyObject* um = mg != nullptr ? entry(mg, "um") : nullptr;
    PyObject* ug = um != nullptr && PyModule_CheckExact(um) ? PyModule_GetDict(um) : nullptr;
    const bool ok = s.loops[kClip].function != nullptr && ug != nullptr && entry(g, "np") == numpy &&
                    entry(ug, "clip") == reinterpret_cast<PyObject*>(s.loops[kClip].ufunc) &&
                    add_own(r, g, "clip", v) && add_own(r, g, "_clip_dispatcher") && add_own(r, g, "_wrapfunc") &&
                    add_own(r, mg, "_clip") && add_reads(r);
    Py_XDECREF(methods);
    return ok;
}

// Every class along the MRO of `cls` but object, each watched: a heap type
// whose own namespace is unchanged.
bool add_classes(PyRoutine& r, PyObject* cls) {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    if (mro == nullptr) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject* t = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (t == &PyBaseObject_Type || t == &PyType_Type) continue;
        if (!PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE) || !add_space(r, t->tp_dict)) return false;
    }
    return true;
}

// A context manager made by contextlib.contextmanager, entered and left
// once: the helper (and the generator function in its closure) make a
// _GeneratorContextManager, whose __init__, __enter__ and __exit__ run the
// generator to its yield and on to its end.  What they run and read: those
// functions (contextlib's own, and a generator function that its module
// binds, under its name, to this helper), contextlib's namespace, the
// classes' own namespaces and those of the metaclass.
bool take_up_context_manager(PyObject* helper, PyRoutine& r) {
    if (helper == nullptr || !own_code_named(helper, "helper")) return false;
    PyObject* closure = PyFunction_GET_CLOSURE(helper);
    if (closure == nullptr || PyTuple_GET_SIZE(closure) != 1) return false;
    PyObject* func = keep(PyCell_GET(PyTuple_GET_ITEM(closure, 0)));
    PyObject* cls = entry(PyFunction_GET_GLOBALS(helper), "_GeneratorContextManager");
    if (func == nullptr || !PyFunction_Check(func) || cls == nullptr || !PyType_Check(cls)) return false;
    PyObject* name = reinterpret_cast<PyFunctionObject*>(func)->func_name;
    const char* text = PyUnicode_CheckExact(name) ? PyUnicode_AsUTF8(name) : nullptr;
    const bool bound = text != nullptr && own_function(func, text) &&
                       lookup(PyFunction_GET_GLOBALS(func), name) == helper;
    PyErr_Clear();
    const int generator = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func))->co_flags & CO_GENERATOR;
    return bound && generator != 0 && add_code(r, helper) && add_code(r, func) && add_method(r, cls, "__init__") &&
           add_method(r, cls, "__enter__") && add_method(r, cls, "__exit__") && add_classes(r, cls) &&
           add_classes(r, reinterpret_cast<PyObject*>(Py_TYPE(cls)));
}

// numpy.allclose(a, b) with its default tolerances: builtins.bool(all(
// isclose(a, b, rtol=1e-05, atol=1e-08, equal_nan=False))), where isclose
// turns b into a float64 array and, under errstate(invalid='ignore'),
// computes less_equal(abs(x - y), atol + rtol * abs(y)) & isfinite(y) |
// (x == y); all is logical_and.reduce of that (for a numpy.bool, its all
// method, which runs _methods._all).  Everything those run and read: the
// Python functions, their namespaces (numeric, fromnumeric, _ufunc_config,
// _methods), errstate's own, and what they read of numpy, builtins and
// multiarray; where isclose also enters _no_nep50_warning (NumPy 2.0),
// that context manager's too.
bool take_up_allclose(PyObject* numpy, PyObject* multiarray_c, PyObject* v, PyRoutine& r) {
    PyObject* impl = implementation(v);
    if (impl == nullptr) return false;
    PyObject* g = PyFunction_GET_GLOBALS(impl);
    PyObject* defaults = PyFunction_GET_DEFAULTS(impl);
    Py_DECREF(impl);
    bool ok = defaults != nullptr && PyTuple_CheckExact(defaults) && PyTuple_GET_SIZE(defaults) == 3 &&
              PyFloat_CheckExact(PyTuple_GET_ITEM(defaults, 0)) &&
              PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(defaults, 0)) == 1e-05 &&
              PyFloat_CheckExact(PyTuple_GET_ITEM(defaults, 1)) &&
              PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(defaults, 1)) == 1e-08 && PyTuple_GET_ITEM(defaults, 2) == Py_False;
    PyObject* isclose = ok ? add_own(r, g, "isclose") : nullptr;
    PyObject* all = ok ? entry(g, "all") : nullptr;
    PyObject* all_impl = all != nullptr ? implementation(all) : nullptr;
    PyObject* ag = all_impl != nullptr ? PyFunction_GET_GLOBALS(all_impl) : nullptr;
    Py_XDECREF(all_impl);
    PyObject* errstate = ok ? entry(g, "errstate") : nullptr;
    const bool errstate_class = errstate != nullptr && PyType_Check(errstate) &&
                                PyType_HasFeature(reinterpret_cast<PyTypeObject*>(errstate), Py_TPFLAGS_HEAPTYPE);
    PyObject* multiarray = ok ? entry(g, "multiarray") : nullptr;
    PyObject* result_type = multiarray != nullptr && PyModule_CheckExact(multiarray)
                                ? entry(PyModule_GetDict(multiarray), "result_type")
                                : nullptr;
    PyObject* result_type_impl = result_type != nullptr ? PyObject_GetAttrString(result_type, "_implementation") : nullptr;
    PyErr_Clear();
    PyObject* methods = PyImport_ImportModule("numpy._core._methods");
    if (methods == nullptr) PyErr_Clear();
    PyObject* mg = methods != nullptr && PyModule_CheckExact(methods) ? PyModule_GetDict(methods) : nullptr;
    ok = ok && isclose != nullptr && errstate_class && ag != nullptr && mg != nullptr &&
         entry(PyModule_GetDict(numpy), "all") == all &&
         result_type != nullptr && multiarray_function(multiarray_c, result_type_impl, "result_type") &&
         add_relevant_arg_function(r, result_type) &&
         (!reads_name(isclose, "_no_nep50_warning") || take_up_context_manager(entry(g, "_no_nep50_warning"), r)) &&
         add_own(r, g, "allclose", v) && add_own(r, g, "_allclose_dispatcher") &&
         add_own(r, g, "_isclose_dispatcher") && add_own(r, ag, "all", all) && add_own(r, ag, "_all_dispatcher") &&
         add_own(r, ag, "_wrapreduction_any_all") && add_own(r, mg, "_all") && add_method(r, errstate, "__init__") &&
         add_method(r, errstate, "__enter__") && add_method(r, errstate, "__exit__") &&
         add_space(r, reinterpret_cast<PyTypeObject*>(errstate)->tp_dict) && add_reads(r);
    Py_XDECREF(methods);
    Py_XDECREF(result_type_impl);
    return ok;
}

// What checking that a routine is NumPy's own needs: numpy's package
// folder, and the marker of a name that a namespace does not hold.
void start_python_routines(PyObject* numpy) {
    PyObject* file = PyModule_GetFilenameObject(numpy);  // .../numpy/__init__.py
    Py_ssize_t cut = file != nullptr ? PyUnicode_FindChar(file, '/', 0, PyUnicode_GET_LENGTH(file), -1) : -1;
    s.numpy_dir = cut >= 0 ? PyUnicode_Substring(file, 0, cut + 1) : nullptr;
    Py_XDECREF(file);
    s.absent = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (s.absent == nullptr) Py_CLEAR(s.numpy_dir);  // nothing is taken up
    PyErr_Clear();
}

// ---------------------------------------------------------------------------
// Probing the routines written in Python

// Two results alike in all that can be seen of them: a bool the same bool; a
// numpy.float64 the same bits; a float64 array of the same shape, strides,
// flags and bits, owning its data.
bool alike(PyObject* a, PyObject* b) {
    if (a == nullptr || b == nullptr || Py_TYPE(a) != Py_TYPE(b)) return false;
    if (Py_TYPE(a) == &PyBool_Type) return a == b;
    if (Py_TYPE(a) == &PyDoubleArrType_Type) {
        const double x = PyArrayScalar_VAL(a, Double), y = PyArrayScalar_VAL(b, Double);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (Py_TYPE(a) != &PyArray_Type) return false;
    PyArrayObject* x = reinterpret_cast<PyArrayObject*>(a);
    PyArrayObject* y = reinterpret_cast<PyArrayObject*>(b);
    const int nd = PyArray_NDIM(x);
    const int flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_OWNDATA | NPY_ARRAY_WRITEABLE |
                      NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEBACKIFCOPY;
    if (PyArray_DESCR(x) != s.float64 || PyArray_DESCR(y) != s.float64 || nd != PyArray_NDIM(y) || nd < 1 ||
        nd > 2 || (PyArray_FLAGS(x) & flags) != (PyArray_FLAGS(y) & flags) ||
        !PyArray_CHKFLAGS(x, NPY_ARRAY_OWNDATA | NPY_ARRAY_C_CONTIGUOUS))
        return false;
    for (int i = 0; i < nd; ++i)
        if (PyArray_DIM(x, i) != PyArray_DIM(y, i) || PyArray_STRIDE(x, i) != PyArray_STRIDE(y, i)) return false;
    return std::memcmp(PyArray_DATA(x), PyArray_DATA(y), static_cast<std::size_t>(PyArray_NBYTES(x))) == 0;
}

// fn(*args) the ordinary way and `road`, the road's result for the same
// arguments (a new reference, or null where it stepped aside), alike; both
// references are dropped.
bool probe(PyObject* fn, PyObject* args, PyObject* road) {
    PyObject* ordinary = args != nullptr ? PyObject_Call(fn, args, nullptr) : nullptr;
    const bool same = alike(ordinary, road);
    Py_XDECREF(ordinary);
    Py_XDECREF(road);
    Py_XDECREF(args);
    PyErr_Clear();
    return same;
}

// A float64 array of `n` values, as a vector (rows 0) or a matrix of
// `rows` rows, C-ordered or, with `transposed`, the transpose of one.
PyObject* probe_array(const double* values, int n, int rows = 0, bool transposed = false) {
    const Py_ssize_t dims[2] = {rows > 0 ? rows : n, rows > 0 ? n / rows : 1};
    PyObject* a = np::fast::new_array(rows > 0 ? 2 : 1, dims, values);
    if (a == nullptr || !transposed) return a;
    PyObject* t = PyArray_Transpose(reinterpret_cast<PyArrayObject*>(a), nullptr);
    Py_DECREF(a);
    return t;
}

// np.trace of 3x3 matrices, C-ordered and transposed.
bool probe_trace(PyObject* fn) {
    const double m[][9] = {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9},
                           {1, 0, 0, 0, 1, 0, 0, 0, 1},
                           {-0.0, 1.5, -2.0, 3.0, -0.0, 4.0, 5.0, 6.0, -0.0},
                           {0.36, -0.48, 0.8, 0.8, 0.6, 0.0, -0.48, 0.64, 0.6}};
    bool ok = true;
    for (const auto& values : m)
        for (bool transposed : {false, true}) {
            PyObject* a = probe_array(values, 9, 3, transposed);
            ok = ok && a != nullptr && probe(fn, PyTuple_Pack(1, a), trace(a));
            Py_XDECREF(a);
        }
    return ok;
}

// np.eye(3) and np.eye(4).
bool probe_eye(PyObject* fn) {
    bool ok = true;
    for (long n : {3, 4}) {
        PyObject* arg = PyLong_FromLong(n);
        ok = ok && arg != nullptr && probe(fn, PyTuple_Pack(1, arg), eye(arg));
        Py_XDECREF(arg);
    }
    return ok;
}

// np.linalg.norm of vectors of 3 and 4.
bool probe_norm(PyObject* fn) {
    const double v3[] = {0.1, -0.2, 0.3}, v4[] = {0.1, 0.2, 0.3, 0.9}, z4[] = {0.0, -0.0, 0.0, 0.0};
    bool ok = true;
    for (const auto& [values, n] : {std::pair{v3, 3}, std::pair{v4, 4}, std::pair{z4, 4}}) {
        PyObject* a = probe_array(values, n);
        ok = ok && a != nullptr && probe(fn, PyTuple_Pack(1, a), norm(a));
        Py_XDECREF(a);
    }
    return ok;
}

// np.clip of float64 scalars inside and outside [-1, 1], between ints and
// between floats.
bool probe_clip(PyObject* fn) {
    PyObject* bounds[2][2] = {{PyLong_FromLong(-1), PyLong_FromLong(1)},
                              {PyFloat_FromDouble(-1.0), PyFloat_FromDouble(1.0)}};
    bool ok = true;
    for (const auto& b : bounds)
        for (double v : {0.5, -0.0, -1.0, 1.0, -3.5, 2.0, 1.0000000000000002}) {
            PyObject* x = new_float64(v);
            ok = ok && x != nullptr && b[0] != nullptr && b[1] != nullptr &&
                 probe(fn, PyTuple_Pack(3, x, b[0], b[1]), clip(x, b[0], b[1]));
            Py_XDECREF(x);
        }
    for (const auto& b : bounds)
        for (PyObject* o : b) Py_XDECREF(o);
    return ok;
}

// np.allclose(row, [0, 0, 0, 1]) of rows at, near and off [0, 0, 0, 1].
bool probe_allclose(PyObject* fn) {
    const double rows[][4] = {{0, 0, 0, 1},          {-0.0, 0, 0, 1},      {1e-08, 0, 0, 1},
                              {1.1e-08, 0, 0, 1},    {0, 0, 0, 1 + 2e-05}, {0, 0, 0, 1 - 1.001e-05},
                              {0.5, 0.25, 0.125, 1}, {0, 0, 0, 0}};
    PyObject* zero = PyLong_FromLong(0);
    PyObject* one = PyLong_FromLong(1);
    bool ok = zero != nullptr && one != nullptr;
    for (const auto& values : rows) {
        PyObject* a = probe_array(values, 4);
        PyObject* b = ok ? PyList_New(4) : nullptr;
        for (Py_ssize_t i = 0; b != nullptr && i < 4; ++i) {
            PyObject* item = i < 3 ? zero : one;
            Py_INCREF(item);
            PyList_SET_ITEM(b, i, item);
        }
        const int road = a != nullptr ? allclose_unit_row(a) : -1;
        PyObject* answer = road < 0 ? nullptr : road ? Py_True : Py_False;
        Py_XINCREF(answer);
        ok = ok && a != nullptr && b != nullptr && probe(fn, PyTuple_Pack(2, a, b), answer);
        Py_XDECREF(a);
        Py_XDECREF(b);
    }
    Py_XDECREF(zero);
    Py_XDECREF(one);
    return ok;
}

// NumPy's error state (its context variable's value), which the probes
// must leave as it is.
PyObject* error_state_variable() {
    PyObject* config = PyImport_ImportModule("numpy._core._ufunc_config");
    PyObject* var = config != nullptr ? PyObject_GetAttrString(config, "_extobj_contextvar") : nullptr;
    Py_XDECREF(config);
    if (var != nullptr && !PyContextVar_CheckExact(var)) Py_CLEAR(var);
    PyErr_Clear();
    return var;
}

// Each routine taken up, run the ordinary way on a few inputs, gives what
// its road computes; a routine that gives anything else, raises, warns or
// changes NumPy's error state leaves its road closed.  Nothing escapes:
// warnings are caught (as `with warnings.catch_warnings(record=True)`,
// every one shown), the error state is put back and no exception is left.
void probe_python_routines() {
    PyObject* warnings = PyImport_ImportModule("warnings");
    PyObject* make = warnings != nullptr ? PyObject_GetAttrString(warnings, "catch_warnings") : nullptr;
    PyObject* no_args = PyTuple_New(0);
    PyObject* kwargs = Py_BuildValue("{s:O}", "record", Py_True);
    PyObject* catcher = make != nullptr && no_args != nullptr && kwargs != nullptr
                            ? PyObject_Call(make, no_args, kwargs)
                            : nullptr;
    PyObject* log = catcher != nullptr ? PyObject_CallMethod(catcher, "__enter__", nullptr) : nullptr;
    PyObject* filtered = log != nullptr ? PyObject_CallMethod(warnings, "simplefilter", "s", "always") : nullptr;
    PyObject* var = error_state_variable();
    PyObject* before = nullptr;
    bool quiet = filtered != nullptr && PyList_CheckExact(log) && var != nullptr &&
                 PyContextVar_Get(var, nullptr, &before) == 0 && before != nullptr;
    const struct {
        int which;
        bool (*run)(PyObject*);
        const char* name;
    } probes[] = {{kTrace, probe_trace, "trace"},
                  {kEye, probe_eye, "eye"},
                  {kNorm, probe_norm, nullptr},
                  {kClip_, probe_clip, "clip"},
                  {kAllclose, probe_allclose, "allclose"}};
    for (const auto& p : probes) {
        PyRoutine& r = s.routines[p.which];
        PyObject* fn = p.name != nullptr ? PyDict_GetItemString(s.attrs, p.name) : s.norm;
        if (r.ready) r.ready = quiet && fn != nullptr && p.run(fn);
    }
    PyErr_Clear();
    PyObject* after = nullptr;
    if (before != nullptr && (PyContextVar_Get(var, nullptr, &after) < 0 || after != before)) {
        PyErr_Clear();
        quiet = false;
        Py_XDECREF(PyContextVar_Set(var, before));
    }
    PyObject* exited = catcher != nullptr && log != nullptr
                           ? PyObject_CallMethod(catcher, "__exit__", "OOO", Py_None, Py_None, Py_None)
                           : nullptr;
    quiet = quiet && exited != nullptr && PyList_GET_SIZE(log) == 0;
    for (auto& r : s.routines)
        if (!quiet) r.ready = false;
    for (PyObject* o : {exited, after, before, var, filtered, log, catcher, kwargs, no_args, make, warnings}) Py_XDECREF(o);
    PyErr_Clear();
}

}  // namespace

void take_up(PyObject* numpy) {
    if (s.numpy != nullptr) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);  // nothing is pending here; keep it that way
    if (PyArray_ImportNumPyAPI() < 0 || PyUFunc_ImportUFuncAPI() < 0) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return;
    }
    PyObject* attrs = PyDict_New();
    PyArray_Descr* float64 = PyArray_DescrFromType(NPY_DOUBLE);
    if (attrs == nullptr || float64 == nullptr) {
        Py_XDECREF(attrs);
        Py_XDECREF(float64);
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return;
    }
    // numpy.clip is a Python function over umath's clip ufunc
    PyObject* umath = PyImport_ImportModule("numpy._core.umath");
    if (umath == nullptr) PyErr_Clear();
    for (int i = 0; i < kLoopCount; ++i) {
        PyObject* from = i == kClip ? umath : numpy;
        if (from == nullptr || !find_loop(from, i)) PyErr_Clear();
    }
    Py_XDECREF(umath);
    check_loops();
    // The routines the short road stands in for, each kept only when it is
    // what the road computes: a ufunc whose float64 loop was found, or
    // multiarray's own array and zeros.
    PyObject* multiarray = PyImport_ImportModule("numpy._core._multiarray_umath");
    if (multiarray == nullptr) PyErr_Clear();
    const struct {
        const char* name;
        int loop;  // -1: a function of multiarray
    } routines[] = {{"array", -1},         {"zeros", -1},       {"abs", kAbsolute}, {"deg2rad", kDeg2rad},
                    {"rad2deg", kRad2deg}, {"sin", kSin},       {"cos", kCos},      {"sqrt", kSqrt},
                    {"arccos", kArccos},   {"arctan2", kArctan2}};
    for (const auto& r : routines) {
        PyObject* v = PyObject_GetAttrString(numpy, r.name);
        if (v == nullptr) {
            PyErr_Clear();
            continue;
        }
        const bool ours = r.loop >= 0 ? v == reinterpret_cast<PyObject*>(s.loops[r.loop].ufunc)
                                      : multiarray_function(multiarray, v, r.name);
        if (ours && PyDict_SetItemString(attrs, r.name, v) < 0) PyErr_Clear();
        Py_DECREF(v);
    }
    // The routines written in Python, each kept only when it and what it
    // reads are NumPy's own and what the road reproduces.
    start_python_routines(numpy);
    const struct {
        const char* name;
        int which;
    } python_routines[] = {{"trace", kTrace}, {"eye", kEye}, {"clip", kClip_}, {"allclose", kAllclose}};
    for (const auto& pr : python_routines) {
        const char* name = pr.name;
        PyObject* v = PyObject_GetAttrString(numpy, name);
        if (v == nullptr) {
            PyErr_Clear();
            continue;
        }
        const int which = pr.which;
        PyRoutine& r = s.routines[which];
        r.ready = which == kTrace ? take_up_trace(numpy, multiarray, v, r)
                  : which == kEye ? take_up_eye(multiarray, v, r)
                  : which == kClip_ ? take_up_clip(numpy, v, r)
                                    : take_up_allclose(numpy, multiarray, v, r);
        if (r.ready && PyDict_SetItemString(attrs, name, v) < 0) {
            PyErr_Clear();
            r.ready = false;
        }
        Py_DECREF(v);
    }
    // numpy.dot: the array-function dispatcher over multiarray's own dot
    // (whose relevant-argument function no Python code can reach).
    if (PyObject* dot = PyObject_GetAttrString(numpy, "dot")) {
        PyObject* impl = PyObject_GetAttrString(dot, "_implementation");
        if (impl != nullptr && multiarray_function(multiarray, impl, "dot") &&
            std::strcmp(Py_TYPE(dot)->tp_name, "numpy._ArrayFunctionDispatcher") == 0 &&
            PyDict_SetItemString(attrs, "dot", dot) < 0)
            PyErr_Clear();
        Py_XDECREF(impl);
        Py_DECREF(dot);
    }
    PyErr_Clear();
    PyObject* linalg = PyObject_GetAttrString(numpy, "linalg");
    PyObject* norm = linalg != nullptr && PyModule_CheckExact(linalg) ? PyObject_GetAttrString(linalg, "norm") : nullptr;
    if (norm != nullptr && take_up_norm(multiarray, linalg, norm, s.routines[kNorm])) {
        s.routines[kNorm].ready = true;
        s.linalg = linalg;
        s.norm = norm;
    } else {
        Py_XDECREF(linalg);
        Py_XDECREF(norm);
    }
    PyErr_Clear();
    Py_XDECREF(multiarray);
    Py_INCREF(numpy);
    s.numpy = numpy;
    s.attrs = attrs;
    s.float64 = float64;
    types.float64 = &PyDoubleArrType_Type;
    types.ndarray = &PyArray_Type;
    // Each routine written in Python, run the ordinary way, gives what its
    // road computes, or that road stays closed.
    probe_python_routines();
    PyErr_Restore(type, value, traceback);
}

PyObject* numpy() { return s.numpy; }

PyObject* captured_linalg() { return s.linalg; }
PyObject* captured_norm() { return s.norm; }

PyObject* captured(PyObject* name) {
    if (s.attrs == nullptr) return nullptr;
    PyObject* v = PyDict_GetItemWithError(s.attrs, name);
    if (v == nullptr) PyErr_Clear();
    return v;
}

// ---------------------------------------------------------------------------
// Ufuncs on scalars: the loop runs once on one element, with the strides
// NumPy passes for a single element (0).

// The value a one-step computation gave, as a numpy.float64, or null when it
// went wrong.
PyObject* result(Direct& d, double v) { return d.ok() ? float64_or_null(v) : nullptr; }

PyObject* unary(Ufunc f, PyObject* x) {
    double in;
    // absolute keeps an int an int; the other loops here make float64 of it
    if (!scalar_value(x, &in, f != kAbsolute)) return nullptr;
    Direct d;
    const double out = d.call(f, in);
    return result(d, out);
}

PyObject* binary(Ufunc f, PyObject* a, PyObject* b) {
    double in1, in2;
    if (!scalar_value(a, &in1, true) || !scalar_value(b, &in2, true)) return nullptr;
    Direct d;
    const double out = d.call(f, in1, in2);
    return result(d, out);
}

// ---------------------------------------------------------------------------
// Array construction

PyObject* array(PyObject* obj) {
    Gathered g;
    // A sequence of ints alone makes an int64 array: not ours.
    if (!gather(obj, &g) || g.all_ints) return nullptr;
    return array_from(g);
}

PyObject* array_of_float(PyObject* obj) {
    if (plain_contiguous(obj)) {  // a copy
        PyArrayObject* a = reinterpret_cast<PyArrayObject*>(obj);
        PyObject* out = new_array(PyArray_NDIM(a), PyArray_DIMS(a));
        if (out == nullptr) return nullptr;
        std::memcpy(data_of(out), data_of(obj), static_cast<std::size_t>(PyArray_NBYTES(a)));
        return out;
    }
    if (plain_array(obj)) {
        // A strided vector, or a matrix whose rows lie further apart than
        // its elements: the copy (in the order of the strides, order='K')
        // is C-contiguous.
        PyArrayObject* a = reinterpret_cast<PyArrayObject*>(obj);
        const int nd = PyArray_NDIM(a);
        if ((nd != 1 && nd != 2) || PyArray_SIZE(a) > kMaxItems) return nullptr;
        const npy_intp rows = PyArray_DIM(a, 0), cols = nd == 2 ? PyArray_DIM(a, 1) : 1;
        const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = nd == 2 ? PyArray_STRIDE(a, 1) : 0;
        if (nd == 2 && !(s1 > 0 && s0 > s1)) return nullptr;
        PyObject* out = new_array(nd, PyArray_DIMS(a));
        if (out == nullptr) return nullptr;
        const char* base = static_cast<const char*>(PyArray_DATA(a));
        double* r = data_of(out);
        for (npy_intp i = 0; i < rows; ++i)
            for (npy_intp j = 0; j < cols; ++j) std::memcpy(&r[i * cols + j], base + i * s0 + j * s1, sizeof(double));
        return out;
    }
    Gathered g;
    if (!gather(obj, &g)) return nullptr;
    return array_from(g);
}

PyObject* zeros(PyObject* n) {
    if (Py_TYPE(n) != &PyLong_Type) return nullptr;
    const long v = PyLong_AsLong(n);
    if (v < 0 || v > kMaxItems) {
        PyErr_Clear();
        return nullptr;
    }
    npy_intp dims[1] = {v};
    PyObject* o = PyArray_ZEROS(1, dims, NPY_DOUBLE, 0);
    if (o == nullptr) PyErr_Clear();
    return o;
}

// ---------------------------------------------------------------------------
// Operators: one IEEE operation per element.

// A float64 scalar's operators do not run the loops; they step aside too when
// a loop was replaced, which is only slower.
PyObject* negative(PyObject* a) {
    if (!arithmetic_loops[kNegativeLoop].current()) return nullptr;
    if (Py_TYPE(a) == types.float64) return float64_or_null(-PyArrayScalar_VAL(a, Double));
    if (!plain_contiguous(a)) return nullptr;
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(a);
    PyObject* out = new_array(PyArray_NDIM(arr), PyArray_DIMS(arr));
    if (out == nullptr) return nullptr;
    const double* x = data_of(a);
    double* r = data_of(out);
    for (npy_intp i = 0, n = PyArray_SIZE(arr); i < n; ++i) r[i] = -x[i];
    return out;
}

namespace {

// Which operand's NaN an operation with two NaN operands gives depends on
// the order the compiler put them in, which for + and * may differ from
// NumPy's own build: such pairs are left to NumPy.
inline bool both_nan(double x, double y) { return x != x && y != y; }

}  // namespace

PyObject* arith(Arith op, PyObject* a, PyObject* b) {
    if (!arithmetic_loops[static_cast<int>(op)].current()) return nullptr;
    double x = 0.0, y = 0.0;
    const bool a_scalar = scalar_value(a, &x, true);
    const bool b_scalar = scalar_value(b, &y, true);
    if (a_scalar && b_scalar) {
        // Python's own numbers among themselves are not NumPy's business.
        if (Py_TYPE(a) != types.float64 && Py_TYPE(b) != types.float64) return nullptr;
        if (both_nan(x, y)) return nullptr;
        clear_flags();
        fence(x);
        fence(y);
        double r = apply(op, x, y);
        fence(r);
        if (flags_raised()) return nullptr;
        return float64_or_null(r);
    }
    const bool a_array = !a_scalar && plain_contiguous(a);
    const bool b_array = !b_scalar && plain_contiguous(b);
    if (!(a_array || a_scalar) || !(b_array || b_scalar)) return nullptr;
    PyArrayObject* shape_of = reinterpret_cast<PyArrayObject*>(a_array ? a : b);
    if (a_array && b_array) {
        PyArrayObject* other = reinterpret_cast<PyArrayObject*>(b);
        if (!PyArray_SAMESHAPE(shape_of, other)) return nullptr;
    }
    const npy_intp n = PyArray_SIZE(shape_of);
    const double* xa = a_array ? data_of(a) : &x;
    const double* ya = b_array ? data_of(b) : &y;
    const npy_intp sx = a_array ? 1 : 0, sy = b_array ? 1 : 0;
    for (npy_intp i = 0; i < n; ++i)
        if (both_nan(xa[i * sx], ya[i * sy])) return nullptr;
    PyObject* out = new_array(PyArray_NDIM(shape_of), PyArray_DIMS(shape_of));
    if (out == nullptr) return nullptr;
    double* r = data_of(out);
    clear_flags();
    fence(x);
    fence(y);
    for (npy_intp i = 0; i < n; ++i) r[i] = apply(op, xa[i * sx], ya[i * sy]);
    fence(*r);
    if (flags_raised()) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

// a @ b for a 3x3 matrix and a 3x3 matrix or a vector of 3: the matmul
// gufunc's own float64 loop, with the core dimensions and strides NumPy
// passes (no outer loop), so its BLAS call is the one NumPy would make.
PyObject* matmul(PyObject* a, PyObject* b) {
    if (!plain_array(a) || !plain_array(b)) return nullptr;
    const Loop& loop = s.loops[kMatmul];
    if (!loop.current()) return nullptr;
    PyArrayObject* A = reinterpret_cast<PyArrayObject*>(a);
    PyArrayObject* B = reinterpret_cast<PyArrayObject*>(b);
    const auto positive = [](PyArrayObject* x) {
        for (int i = 0; i < PyArray_NDIM(x); ++i)
            if (PyArray_STRIDE(x, i) <= 0 || PyArray_STRIDE(x, i) % 8 != 0) return false;
        return true;
    };
    if (PyArray_NDIM(A) != 2 || PyArray_DIM(A, 0) != 3 || PyArray_DIM(A, 1) != 3 || !positive(A)) return nullptr;
    const bool vector = PyArray_NDIM(B) == 1;
    if (vector ? PyArray_DIM(B, 0) != 3 : (PyArray_NDIM(B) != 2 || PyArray_DIM(B, 0) != 3 || PyArray_DIM(B, 1) != 3))
        return nullptr;
    if (!positive(B)) return nullptr;
    npy_intp out_dims[2] = {3, 3};
    PyObject* out = new_array(vector ? 1 : 2, out_dims);
    if (out == nullptr) return nullptr;
    PyArrayObject* O = reinterpret_cast<PyArrayObject*>(out);
    // dimensions: outer count, then m, n, p (p = 1 for a vector)
    npy_intp dims[4] = {1, 3, 3, vector ? 1 : 3};
    // steps: the outer strides, then a (m, n), b (n, p), out (m, p); a
    // missing dimension has stride 0
    npy_intp steps[9] = {0,
                         0,
                         0,
                         PyArray_STRIDE(A, 0),
                         PyArray_STRIDE(A, 1),
                         PyArray_STRIDE(B, 0),
                         vector ? 0 : PyArray_STRIDE(B, 1),
                         PyArray_STRIDE(O, 0),
                         vector ? 0 : PyArray_STRIDE(O, 1)};
    char* args[3] = {static_cast<char*>(PyArray_DATA(A)), static_cast<char*>(PyArray_DATA(B)),
                     static_cast<char*>(PyArray_DATA(O))};
    clear_flags();
    loop.function(args, dims, steps, loop.data);
    if (flags_raised()) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

int compare(PyObject* a, PyObject* b, int op) {
    double x, y;
    if (!scalar_value(a, &x, true) || !scalar_value(b, &y, true)) return -1;
    if (Py_TYPE(a) != types.float64 && Py_TYPE(b) != types.float64) return -1;
    // The quiet comparisons: NaN operands raise no flag.
    switch (op) {
        case Py_LT: return __builtin_isless(x, y);
        case Py_LE: return __builtin_islessequal(x, y);
        case Py_EQ: return x == y;
        case Py_NE: return x != y;
        case Py_GT: return __builtin_isgreater(x, y);
        default: return __builtin_isgreaterequal(x, y);
    }
}

PyObject* item2(PyObject* a, Py_ssize_t i, Py_ssize_t j) {
    if (!plain_array(a)) return nullptr;
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(a);
    if (PyArray_NDIM(arr) != 2 || i < 0 || j < 0 || i >= PyArray_DIM(arr, 0) || j >= PyArray_DIM(arr, 1))
        return nullptr;
    const char* p = static_cast<const char*>(PyArray_DATA(arr)) + i * PyArray_STRIDE(arr, 0) + j * PyArray_STRIDE(arr, 1);
    double v;
    std::memcpy(&v, p, sizeof v);
    return float64_or_null(v);
}

PyObject* item1(PyObject* a, Py_ssize_t i) {
    if (!plain_array(a)) return nullptr;
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(a);
    if (PyArray_NDIM(arr) != 1 || i < 0 || i >= PyArray_DIM(arr, 0)) return nullptr;
    const char* p = static_cast<const char*>(PyArray_DATA(arr)) + i * PyArray_STRIDE(arr, 0);
    double v;
    std::memcpy(&v, p, sizeof v);
    return float64_or_null(v);
}

// ---------------------------------------------------------------------------
// Routines written in Python

// np.trace(a) of a 3x3 array: its diagonal, a view, reduced by add's own
// float64 loop as add.reduce calls it (the result operand doubling as the
// first input, both with stride 0), starting from add's identity 0.0.
PyObject* trace(PyObject* a) {
    // The check first: it may run code (a namespace's search), after which
    // the array is read as it is then.
    if (!trace_open() || !plain_array(a)) return nullptr;
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(a);
    if (PyArray_NDIM(arr) != 2 || PyArray_DIM(arr, 0) != 3 || PyArray_DIM(arr, 1) != 3) return nullptr;
    // A diagonal walked backwards is one the iterator turns round.
    const npy_intp step = PyArray_STRIDE(arr, 0) + PyArray_STRIDE(arr, 1);
    if (step <= 0) return nullptr;
    Direct d;
    const double sum = d.trace(static_cast<const double*>(PyArray_DATA(arr)), step);
    return result(d, sum);
}

// np.eye(n): a new C-contiguous float64 array of zeros, then 1.0 at every
// (i, i).
PyObject* eye(PyObject* n) {
    if (Py_TYPE(n) != &PyLong_Type || !eye_open()) return nullptr;
    const long v = PyLong_AsLong(n);
    if (v < 1 || v > 8) {
        PyErr_Clear();
        return nullptr;
    }
    npy_intp dims[2] = {v, v};
    PyObject* o = PyArray_ZEROS(2, dims, NPY_DOUBLE, 0);
    if (o == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    double* d = data_of(o);
    for (long i = 0; i < v; ++i) d[i * (v + 1)] = 1.0;
    return o;
}

// np.linalg.norm(x) of a vector of at least two float64 values: the dtype's
// own dot (what x.dot(x) runs for two vectors), then sqrt's float64 loop on
// the scalar.  Any flag raised by either sends the whole call back.
PyObject* norm(PyObject* x) {
    if (!norm_open() || !plain_contiguous(x)) return nullptr;  // as in trace
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(x);
    if (PyArray_NDIM(arr) != 1 || PyArray_DIM(arr, 0) < 2) return nullptr;
    Direct d;
    const double out = d.norm(static_cast<const double*>(PyArray_DATA(arr)), PyArray_DIM(arr, 0));
    return result(d, out);
}

// np.clip(x, lo, hi) of a numpy.float64 between Python numbers: clip's
// float64 loop on the three values (Python numbers convert to float64 as
// NumPy's promotion of Python scalars does).
PyObject* clip(PyObject* x, PyObject* lo, PyObject* hi) {
    double in[3], out = 0.0;
    if (Py_TYPE(x) != types.float64 || Py_TYPE(lo) == types.float64 || Py_TYPE(hi) == types.float64) return nullptr;
    if (!scalar_value(x, &in[0], false) || !scalar_value(lo, &in[1], true) || !scalar_value(hi, &in[2], true))
        return nullptr;
    if (!clip_open()) return nullptr;
    Direct d;
    out = d.clip(in[0], in[1], in[2]);
    return result(d, out);
}

// ---------------------------------------------------------------------------
// The direct road

static_assert(sizeof(npy_intp) == sizeof(Py_ssize_t), "byte strides are passed as Py_ssize_t");

namespace {

// Runs `loop` once over `n` elements; false when it is no longer the loop
// taken up.
template <int N>
bool run(const Loop& loop, char* const (&args)[N], npy_intp n, const npy_intp (&steps)[N]) {
    if (!loop.current()) return false;
    npy_intp count = n;
    loop.function(const_cast<char**>(args), &count, const_cast<npy_intp*>(steps), loop.data);
    return true;
}

char* bytes(const double* p) { return reinterpret_cast<char*>(const_cast<double*>(p)); }

}  // namespace

double Direct::pow(double a, double b) {
    if (dirty_) settle();
    // Hide the exponent, so that pow(a, 2.0) stays a call of the library's
    // pow (its result differs from a * a when the square is subnormal).
    fence(b);
    double r = std::pow(a, b);
    fence(r);
    settle();
    return r;
}

double Direct::on_values(int which, double* in, int n) {
    if (dirty_) settle();  // a loop may clear the flags (absolute does)
    double out = 0.0;
    char* args[4] = {};
    for (int i = 0; i < n; ++i) args[i] = bytes(&in[i]);
    args[n] = bytes(&out);
    npy_intp count = 1;
    npy_intp steps[4] = {0, 0, 0, 0};  // one element: every stride 0
    const Loop& loop = s.loops[which];
    if (loop.current())
        loop.function(args, &count, steps, loop.data);
    else
        ok_ = false;
    fence(out);
    settle();
    return out;
}

double Direct::call(Ufunc f, double x) {
    double in[1] = {x};
    return on_values(f, in, 1);
}

double Direct::call(Ufunc f, double a, double b) {
    double in[2] = {a, b};
    return on_values(f, in, 2);
}

double Direct::clip(double x, double lo, double hi) {
    double in[3] = {x, lo, hi};
    return on_values(kClip, in, 3);
}

double Direct::trace(const double* m, Py_ssize_t step) {
    if (dirty_) settle();
    double sum = 0.0;
    char* const args[3] = {bytes(&sum), bytes(m), bytes(&sum)};
    if (!run(s.loops[kAdd], args, 3, {0, step, 0})) ok_ = false;
    fence(sum);
    settle();
    return sum;
}

double Direct::norm(const double* v, Py_ssize_t n) {
    if (dirty_) settle();
    PyArray_DotFunc* dot = PyDataType_GetArrFuncs(s.float64)->dotfunc;
    double squares = 0.0, out = 0.0;
    if (dot == nullptr) {
        ok_ = false;
        return out;
    }
    dot(bytes(v), sizeof(double), bytes(v), sizeof(double), &squares, n, nullptr);
    fence(squares);
    char* const args[2] = {bytes(&squares), bytes(&out)};
    if (!run(s.loops[kSqrt], args, 1, {0, 0})) ok_ = false;
    fence(out);
    settle();
    return out;
}

void Direct::matmul(const double* a, const Py_ssize_t sa[2], const double* b, const Py_ssize_t sb[2], int p,
                    double* out, const Py_ssize_t so[2]) {
    if (dirty_) settle();
    const Loop& loop = s.loops[kMatmul];
    if (!loop.current()) {
        ok_ = false;
        return;
    }
    // dimensions: outer count, then m, n, p; steps: the outer strides, then
    // a (m, n), b (n, p), out (m, p)
    npy_intp dims[4] = {1, 3, 3, p};
    npy_intp steps[9] = {0, 0, 0, sa[0], sa[1], sb[0], sb[1], so[0], so[1]};
    char* args[3] = {bytes(a), bytes(b), reinterpret_cast<char*>(out)};
    loop.function(args, dims, steps, loop.data);
    fence(*out);
    settle();
}

bool matrix_values(PyObject* o, double out[9]) {
    if (!plain_array(o)) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(a) != 2 || PyArray_DIM(a, 0) != 3 || PyArray_DIM(a, 1) != 3) return false;
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::memcpy(&out[3 * i + j], base + i * s0 + j * s1, sizeof(double));
    return true;
}

bool vector_values(PyObject* obj, int n, double* out) {
    if (plain_contiguous(obj)) {
        PyArrayObject* a = reinterpret_cast<PyArrayObject*>(obj);
        if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) != n) return false;
        std::memcpy(out, PyArray_DATA(a), static_cast<std::size_t>(n) * sizeof(double));
        return true;
    }
    if (!is_sequence(obj) || Py_SIZE(obj) != n) return false;
    bool all_ints = true;
    return gather_items(obj, out, &all_ints);
}

namespace {

bool view(PyObject* o, View* v) {
    if (!plain_array(o)) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(o);
    const int nd = PyArray_NDIM(a);
    if (nd != 1 && nd != 2) return false;
    v->data = static_cast<const double*>(PyArray_DATA(a));
    v->nd = nd;
    for (int i = 0; i < 2; ++i) {
        v->dims[i] = i < nd ? PyArray_DIM(a, i) : 1;
        v->strides[i] = i < nd ? PyArray_STRIDE(a, i) : 0;
    }
    return true;
}

}  // namespace

bool matrix_view(PyObject* o, View* v) {
    if (!view(o, v) || v->nd != 2 || v->dims[0] != 3 || v->dims[1] != 3) return false;
    for (Py_ssize_t st : v->strides)
        if (st <= 0 || st % static_cast<Py_ssize_t>(sizeof(double)) != 0) return false;
    return true;
}

bool still_within(PyObject* o, const View& v) {
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_DATA(a) != v.data) return false;
    // An array that does not own its data cannot be resized; one that does
    // may have been, in place.
    if (!PyArray_CHKFLAGS(a, NPY_ARRAY_OWNDATA)) return true;
    const npy_intp extent =
        (v.dims[0] - 1) * v.strides[0] + (v.dims[1] - 1) * v.strides[1] + static_cast<npy_intp>(sizeof(double));
    // PyArray_NBYTES(a), without the call through NumPy's API table
    npy_intp nbytes = PyArray_ITEMSIZE(a);
    for (int i = 0; i < PyArray_NDIM(a); ++i) nbytes *= PyArray_DIM(a, i);
    return extent <= nbytes;
}

bool vector_read(PyObject* o, int n, double* out) {
    View v;
    if (!view(o, &v) || v.nd != 1 || v.dims[0] != n) return false;
    const char* p = reinterpret_cast<const char*>(v.data);
    for (int i = 0; i < n; ++i) std::memcpy(&out[i], p + i * v.strides[0], sizeof(double));
    return true;
}

PyObject* new_float64(double v) {
    PyObject* o = PyArrayScalar_New(Double);
    if (o != nullptr) PyArrayScalar_ASSIGN(o, Double, v);
    return o;
}

PyObject* new_array(int nd, const Py_ssize_t* dims, const double* values) {
    npy_intp d[2] = {dims[0], nd == 2 ? dims[1] : 1};
    PyObject* o = PyArray_SimpleNew(nd, d, NPY_DOUBLE);
    if (o != nullptr) std::memcpy(data_of(o), values, static_cast<std::size_t>(d[0] * d[1]) * sizeof(double));
    return o;
}

bool trace_open() { return s.routines[kTrace].current() && s.loops[kAdd].current(); }
bool eye_open() { return s.routines[kEye].current(); }
bool norm_open() { return s.routines[kNorm].current(); }
bool clip_open() { return s.routines[kClip_].current(); }

int allclose_unit_row(PyObject* a) {
    double x[4];
    if (!vector_read(a, 4, x) || !s.routines[kAllclose].current()) return -1;
    for (int loop : kAllcloseLoops)
        if (!s.loops[loop].current()) return -1;
    // isclose's y: [0, 0, 0, 1] as float64; its tolerances atol + rtol * abs(y)
    const double y[4] = {0.0, 0.0, 0.0, 1.0};
    Direct d;
    bool all = true;
    for (int i = 0; i < 4; ++i) {
        const double tolerance = d.add(1e-08, d.mul(1e-05, d.call(kAbsolute, y[i])));
        const double distance = d.call(kAbsolute, d.sub(x[i], y[i]));
        // less_equal(...) | (x == y); isfinite(y) holds for every y here
        all = all && (__builtin_islessequal(distance, tolerance) || x[i] == y[i]);
    }
    return d.ok() ? all : -1;
}

PyObject* dot(PyObject* a, PyObject* b) {
    if (!plain_contiguous(a) || !plain_contiguous(b)) return nullptr;
    PyArrayObject* x = reinterpret_cast<PyArrayObject*>(a);
    PyArrayObject* y = reinterpret_cast<PyArrayObject*>(b);
    // two vectors of at least two (one element is multiplied as a scalar)
    if (PyArray_NDIM(x) != 1 || PyArray_NDIM(y) != 1 || PyArray_DIM(x, 0) != PyArray_DIM(y, 0) ||
        PyArray_DIM(x, 0) < 2)
        return nullptr;
    PyArray_DotFunc* f = PyDataType_GetArrFuncs(s.float64)->dotfunc;
    if (f == nullptr) return nullptr;
    double out = 0.0;
    clear_flags();
    f(PyArray_DATA(x), sizeof(double), PyArray_DATA(y), sizeof(double), &out, PyArray_DIM(x, 0), nullptr);
    fence(out);
    if (flags_raised()) return nullptr;
    return float64_or_null(out);
}

}  // namespace np::fast
