// The interpreter operations the bodies are written in: calls, attribute
// reads, operators, subscripts, comparisons and unpacking.  Each helper does
// what the interpreter does for the same piece of Python source and throws
// `py::Error` when that raises.
#pragma once

#include "np/fast.hpp"
#include "py/compat.hpp"
#include "py/ref.hpp"

#include <cstddef>
#include <initializer_list>

namespace py {

// obj.name (name: an interned str)
inline Ref getattr(Handle obj, PyObject* name) { return Ref::steal(PyObject_GetAttr(obj.get(), name)); }

// f(*args): a positional vectorcall.
template <typename... A>
Ref call(Handle f, A&&... args) {
    PyObject* argv[sizeof...(A) + 1] = {nullptr, Handle(args).get()...};
    return Ref::steal(PyObject_Vectorcall(f.get(), argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// f(*positional, **dict(zip(kwnames, keyword_values))): kwnames is a tuple
// of str, the keyword values follow the positional ones in `args`.
Ref call_kw(Handle f, std::initializer_list<Handle> args, Handle kwnames);

// obj.name(*args), as the interpreter calls a method (name: an interned str)
Ref call_method(Handle obj, PyObject* name, std::initializer_list<Handle> args);

// Operators, as the interpreter's binary and unary opcodes perform them.
// When a NumPy float64 scalar or array takes part, the short road
// (np/fast.hpp) makes the result NumPy's operator would, or steps aside.
namespace detail {
inline Ref arith(np::fast::Arith op, Handle a, Handle b, PyObject* (*generic)(PyObject*, PyObject*)) {
    if (np::fast::involved(a.get()) || np::fast::involved(b.get())) {
        if (PyObject* r = np::fast::arith(op, a.get(), b.get())) return Ref::steal(r);
    }
    return Ref::steal(generic(a.get(), b.get()));
}
}  // namespace detail

inline Ref neg(Handle a) {
    if (np::fast::involved(a.get())) {
        if (PyObject* r = np::fast::negative(a.get())) return Ref::steal(r);
    }
    return Ref::steal(PyNumber_Negative(a.get()));
}
inline Ref add(Handle a, Handle b) { return detail::arith(np::fast::Arith::kAdd, a, b, PyNumber_Add); }
inline Ref sub(Handle a, Handle b) { return detail::arith(np::fast::Arith::kSub, a, b, PyNumber_Subtract); }
inline Ref mul(Handle a, Handle b) { return detail::arith(np::fast::Arith::kMul, a, b, PyNumber_Multiply); }
inline Ref truediv(Handle a, Handle b) { return detail::arith(np::fast::Arith::kDiv, a, b, PyNumber_TrueDivide); }
inline Ref power(Handle a, Handle b) { return Ref::steal(PyNumber_Power(a.get(), b.get(), Py_None)); }
inline Ref matmul(Handle a, Handle b) {
    if (np::fast::involved(a.get()) && np::fast::involved(b.get())) {
        if (PyObject* r = np::fast::matmul(a.get(), b.get())) return Ref::steal(r);
    }
    return Ref::steal(PyNumber_MatrixMultiply(a.get(), b.get()));
}
inline Ref inplace_add(Handle a, Handle b) { return Ref::steal(PyNumber_InPlaceAdd(a.get(), b.get())); }
inline Ref inplace_sub(Handle a, Handle b) { return Ref::steal(PyNumber_InPlaceSubtract(a.get(), b.get())); }

// format(obj, ''), as an f-string replacement field without a spec does
inline Ref format(Handle obj) {
    if (PyUnicode_CheckExact(obj.get())) return Ref::borrow(obj.get());
    return Ref::steal(PyObject_Format(obj.get(), nullptr));
}

// seq[i] (i >= 0) of an exact list or tuple, read now and owned: what its
// subscript does, IndexError "list index out of range" (or "tuple index out
// of range") past its end.  Any code that runs after it may change a list,
// so an item is held as a Ref, or read again through here, never kept as a
// pointer into the list.
inline Ref item(Handle seq, Py_ssize_t i) {
    PyObject* o = seq.get();
    const bool list = PyList_Check(o);
    if (i < 0 || i >= Py_SIZE(o)) {
        PyErr_SetString(PyExc_IndexError, list ? "list index out of range" : "tuple index out of range");
        raise();
    }
    return Ref::borrow(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
}

// obj[key] and obj[key] = value.  An exact list or tuple indexed by an
// in-range int is read directly (what its subscript does); everything else,
// errors included, goes through the object's own subscript.
inline Ref getitem(Handle obj, Handle key) {
    PyObject* o = obj.get();
    PyObject* k = key.get();
    if (PyLong_CheckExact(k) && Py_TYPE(o) == np::fast::types.ndarray) {
        const Py_ssize_t i = PyLong_AsSsize_t(k);
        if (i == -1 && PyErr_Occurred()) PyErr_Clear();
        if (PyObject* r = i >= 0 ? np::fast::item1(o, i) : nullptr) return Ref::steal(r);
    }
    if (PyLong_CheckExact(k) && (PyTuple_CheckExact(o) || PyList_CheckExact(o))) {
        Py_ssize_t i = PyLong_AsSsize_t(k);
        if (i == -1 && PyErr_Occurred()) {
            PyErr_Clear();
        } else {
            const Py_ssize_t n = Py_SIZE(o);
            if (i < 0) i += n;
            if (i >= 0 && i < n) return item(o, i);
        }
    }
    return Ref::steal(PyObject_GetItem(o, k));
}
inline void setitem(Handle obj, Handle key, Handle value) { check(PyObject_SetItem(obj.get(), key.get(), value.get())); }

// bool(obj)
inline bool truth(Handle obj) { return check(PyObject_IsTrue(obj.get())) != 0; }

// bool(a <op> b): the rich comparison, then the truth test of its result.
// Two exact floats compare as their doubles, which is what float's own
// comparison does.
inline bool compare(Handle a, Handle b, int op) {
    if (PyFloat_CheckExact(a.get()) && PyFloat_CheckExact(b.get())) {
        const double x = PyFloat_AS_DOUBLE(a.get()), y = PyFloat_AS_DOUBLE(b.get());
        switch (op) {
            case Py_LT: return x < y;
            case Py_LE: return x <= y;
            case Py_EQ: return x == y;
            case Py_NE: return x != y;
            case Py_GT: return x > y;
            default: return x >= y;
        }
    }
    if (np::fast::involved(a.get()) || np::fast::involved(b.get())) {
        const int r = np::fast::compare(a.get(), b.get(), op);
        if (r >= 0) return r != 0;
    }
    Ref result = Ref::steal(PyObject_RichCompare(a.get(), b.get(), op));
    return truth(result);
}

// [a, b, ...] and (a, b, ...)
Ref list(std::initializer_list<Handle> items);
Ref tuple(std::initializer_list<Handle> items);

// a, b, ..., = obj: unpacks exactly `n` values into `out` with the
// interpreter's errors ("cannot unpack non-iterable ...", "not enough values
// to unpack ...", "too many values to unpack ...").
void unpack(Handle obj, Ref* out, int n);

// hasattr(obj, name): AttributeError means no; any other error throws.
inline bool has_attr(Handle obj, PyObject* name) {
    PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    const int found = PyObject_GetOptionalAttr(obj.get(), name, &value);
#else
    const int found = _PyObject_LookupAttr(obj.get(), name, &value);
#endif
    Py_XDECREF(value);
    return check(found) == 1;
}

// One step of a loop of our own, as an interpreted loop takes it: the
// interpreter's requests are served when there are any; an exception from
// them (KeyboardInterrupt, say) ends the loop.
inline void loop_tick(const compat::EvalRequests& requests, PyObject* globals) {
    if (requests.pending() && compat::service_requests(globals) < 0) raise();
}

// An interned str (a new reference).
Ref intern(const char* text);

}  // namespace py
