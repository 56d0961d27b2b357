// The interpreter operations the bodies are written in: calls, attribute
// reads, operators, subscripts, comparisons and unpacking.  Each helper does
// what the interpreter does for the same piece of Python source and throws
// `py::Error` when that raises.
#pragma once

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
inline Ref neg(Handle a) { return Ref::steal(PyNumber_Negative(a.get())); }
inline Ref add(Handle a, Handle b) { return Ref::steal(PyNumber_Add(a.get(), b.get())); }
inline Ref sub(Handle a, Handle b) { return Ref::steal(PyNumber_Subtract(a.get(), b.get())); }
inline Ref mul(Handle a, Handle b) { return Ref::steal(PyNumber_Multiply(a.get(), b.get())); }
inline Ref truediv(Handle a, Handle b) { return Ref::steal(PyNumber_TrueDivide(a.get(), b.get())); }
inline Ref power(Handle a, Handle b) { return Ref::steal(PyNumber_Power(a.get(), b.get(), Py_None)); }
inline Ref matmul(Handle a, Handle b) { return Ref::steal(PyNumber_MatrixMultiply(a.get(), b.get())); }
inline Ref inplace_add(Handle a, Handle b) { return Ref::steal(PyNumber_InPlaceAdd(a.get(), b.get())); }
inline Ref inplace_sub(Handle a, Handle b) { return Ref::steal(PyNumber_InPlaceSubtract(a.get(), b.get())); }

// format(obj, ''), as an f-string replacement field without a spec does
inline Ref format(Handle obj) {
    if (PyUnicode_CheckExact(obj.get())) return Ref::borrow(obj.get());
    return Ref::steal(PyObject_Format(obj.get(), nullptr));
}

// obj[key] and obj[key] = value
inline Ref getitem(Handle obj, Handle key) { return Ref::steal(PyObject_GetItem(obj.get(), key.get())); }
inline void setitem(Handle obj, Handle key, Handle value) { check(PyObject_SetItem(obj.get(), key.get(), value.get())); }

// bool(obj)
inline bool truth(Handle obj) { return check(PyObject_IsTrue(obj.get())) != 0; }

// bool(a <op> b): the rich comparison, then the truth test of its result.
inline bool compare(Handle a, Handle b, int op) {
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

// An interned str (a new reference).
Ref intern(const char* text);

}  // namespace py
