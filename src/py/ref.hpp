// Ownership of interpreter objects.
//
// `Ref` owns one strong reference and is move-only; `Handle` is a borrowed
// view that never touches the reference count.  Every raw `PyObject*` that
// comes back from the C API is wrapped at once, with the transfer spelled out:
// `Ref::steal` for a new reference, `Ref::borrow` to take a reference of our
// own to a borrowed one.
//
// Failure convention: a C API call that fails leaves a Python exception set;
// the wrappers turn that into a thrown `py::Error`, which the function
// boundary (the vectorcall trampoline or the module's execution slot) catches
// and turns back into "return NULL with the exception set".
#pragma once

#include "py/compat.hpp"

#include <utility>

namespace py {

// Thrown when a Python exception is set; carries nothing itself.
struct Error {};

[[noreturn]] inline void raise() { throw Error{}; }

class Handle;

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    // Not noexcept: dropping the old reference can run arbitrary code (a
    // __del__ that hands the interpreter lock on), and a thread ended at
    // interpreter exit while in it must be able to unwind through here.
    Ref& operator=(Ref&& other) noexcept(false) {
        if (this != &other) {
            PyObject* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    // Drops the reference, except once the interpreter is finalising: a
    // daemon thread ended then unwinds through here without the interpreter
    // lock, so the reference is left alone (a leak at exit only).  Not
    // noexcept, for the same reason as the assignment.
    ~Ref() noexcept(false) {
        if (p_ != nullptr && !compat::finalizing()) Py_DECREF(p_);
    }

    // Take over a new reference; a null pointer means the call failed.
    static Ref steal(PyObject* p) {
        if (p == nullptr) raise();
        return Ref(p);
    }
    // Take over a new reference that may be null without an error set.
    static Ref steal_or_null(PyObject* p) noexcept { return Ref(p); }
    // Make a reference of our own to a borrowed object (not null).
    static Ref borrow(PyObject* p) noexcept {
        Py_INCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hand the reference on to the caller.
    PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// A borrowed reference: valid while whoever owns the object keeps it.
class Handle {
public:
    constexpr Handle() noexcept = default;
    constexpr Handle(PyObject* p) noexcept : p_(p) {}  // NOLINT: implicit by design
    Handle(const Ref& r) noexcept : p_(r.get()) {}      // NOLINT
    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Check an int status result (-1 means failure).
inline int check(int status) {
    if (status < 0) raise();
    return status;
}

}  // namespace py
