/*
 * Builds argument arrays, lists, tuples and unpacked values for the C API on behalf of code that
 * works with Handle and Ref. Inputs are borrowed for the length of the call, and results come back
 * as owned Refs. A failed API call leaves its Python exception set and surfaces as a thrown Error,
 * so callers test no return values.
 */
#include "py/ops.hpp"

namespace py {

// Takes at most 16 values, keyword ones included, and at least as many as kwnames has names. With
// 4 values and 4 names the positional count passed on is 0.
Ref call_kw(Handle f, std::initializer_list<Handle> args, Handle kwnames) {
    constexpr std::size_t kMax = 16;
    PyObject* argv[kMax + 1];
    std::size_t n = 0;
    for (Handle a : args) argv[1 + n++] = a.get();
    const std::size_t nkw = static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames.get()));
    return Ref::steal(PyObject_Vectorcall(f.get(), argv + 1, (n - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          kwnames.get()));
}

Ref call_method(Handle obj, PyObject* name, std::initializer_list<Handle> args) {
    constexpr std::size_t kMax = 8;
    PyObject* argv[kMax + 2];  // argv[0] free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET)
    std::size_t n = 0;
    argv[1 + n++] = obj.get();
    for (Handle a : args) argv[1 + n++] = a.get();
    // Here n counts obj as well as the arguments, as the method call protocol expects.
    return Ref::steal(PyObject_VectorcallMethod(name, argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref list(std::initializer_list<Handle> items) {
    Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (Handle item : items) {
        Py_INCREF(item.get());
        // SET_ITEM takes over a reference, hence the increment before it; the borrowed Handle
        // keeps its own.
        PyList_SET_ITEM(result.get(), i++, item.get());
    }
    return result;
}

Ref tuple(std::initializer_list<Handle> items) {
    Ref result = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (Handle item : items) {
        Py_INCREF(item.get());
        PyTuple_SET_ITEM(result.get(), i++, item.get());
    }
    return result;
}

namespace {
// Longer targets skip the stack buffer and go through the iterator below.
constexpr int kMaxFastUnpack = 8;
}  // namespace

void unpack(Handle obj, Ref* out, int n) {
    PyObject* v = obj.get();
    if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
        // Iterating an exact tuple or list runs no other code: take the
        // items directly.
        const Py_ssize_t size = Py_SIZE(v);
        if (size < n) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %zd)", n, size);
            raise();
        }
        if (size > n) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", n);
            raise();
        }
        // All items are taken before any is stored, as the interpreter's
        // unpacking does: storing drops what `out` held, which may run a
        // finaliser that changes the list.
        if (n <= kMaxFastUnpack) {
            Ref taken[kMaxFastUnpack];
            for (int i = 0; i < n; ++i) taken[i] = item(v, i);
            for (int i = 0; i < n; ++i) out[i] = std::move(taken[i]);
            return;
        }
    }
    Ref it = Ref::steal_or_null(PyObject_GetIter(v));
    if (!it) {
        // A TypeError raised inside the object's own __iter__ keeps its message; only a type with
        // no iteration support gets the unpacking wording.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        raise();
    }
    for (int i = 0; i < n; ++i) {
        // PyIter_Next treats StopIteration (or a subclass) as exhaustion.
        Ref item = Ref::steal_or_null(PyIter_Next(it.get()));
        if (!item) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", n, i);
            raise();
        }
        // Stored at once, so a later failure leaves the earlier slots of out already replaced.
        out[i] = std::move(item);
    }
    // One pull past n detects a surplus, so even an endless iterator stops after n + 1 items.
    Ref extra = Ref::steal_or_null(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", n);
        raise();
    }
    // Null means either exhaustion, which is success here, or an error from the iterator.
    if (PyErr_Occurred()) raise();
}

Ref intern(const char* text) { return Ref::steal(PyUnicode_InternFromString(text)); }

}  // namespace py
