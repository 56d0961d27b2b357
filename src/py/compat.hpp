// Everything that differs between the 3.9 and the 3.13 build lives here.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>

#if PY_VERSION_HEX < 0x03090000 || (PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030D0000) || \
    PY_VERSION_HEX >= 0x030E0000
#error "TovrelFrameKit builds only for CPython 3.9 and 3.13"
#endif

namespace py {
class Ref;
}

namespace compat {

// Whether the interpreter has begun finalising.  From then on any thread but
// the finalising one that tries to take the interpreter lock back is ended
// where it waits (PyThread_exit_thread), and the forced unwind of its stack
// runs our destructors without the lock.  The flag is never cleared again in
// the life of the process.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

#if PY_VERSION_HEX >= 0x030D0000
constexpr bool kBindingErrorsUseQualname = true;
#else
constexpr bool kBindingErrorsUseQualname = false;
#endif

// What precedes a docstring's text in __doc__: nothing on 3.13, where it
// begins at its first non-blank character; on 3.9 the line feed and the
// indentation of the definition's body.
inline std::string docstring_prefix(int indent) {
#if PY_VERSION_HEX >= 0x030D0000
    (void)indent;
    return std::string();
#else
    return "\n" + std::string(static_cast<std::size_t>(indent), ' ');
#endif
}

// A code object that introspection reads the parameters from and that is
// never run: its body raises AssertionError.  On 3.13 CO_OPTIMIZED is
// cleared, so the specialising interpreter never inlines the function's
// bytecode in place of calling its vectorcall entry.
py::Ref make_stub_code(const char* name, PyObject* const* params, int nparams);

// Counts a call of one of the module's functions against the recursion
// limits, as entering a Python function would: the interpreter's limit of
// Python frames (sys.getrecursionlimit()) and, on 3.13, where Python frames
// use no C stack, also the C recursion limit.  Null with RecursionError set
// when a limit is reached; otherwise the token to pass to leave_call.
#if PY_VERSION_HEX >= 0x030D0000
using CallToken = PyThreadState*;

// remaining-- <= 0 fails, except for 50 more calls while a RecursionError
// is being handled (the interpreter's headroom).
inline bool over_limit(int& remaining, const PyThreadState* ts) {
    if (remaining-- > 0 || (ts->recursion_headroom && remaining >= -50)) return false;
    ++remaining;
    return true;
}

inline CallToken enter_call() {
    PyThreadState* ts = PyThreadState_GetUnchecked();
    if (over_limit(ts->py_recursion_remaining, ts)) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return nullptr;
    }
    if (over_limit(ts->c_recursion_remaining, ts)) {
        ++ts->py_recursion_remaining;
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return nullptr;
    }
    return ts;
}

inline void leave_call(CallToken ts) {
    ++ts->c_recursion_remaining;
    ++ts->py_recursion_remaining;
}

// At least `n` more calls fit under both limits.
inline bool headroom(int n) {
    const PyThreadState* ts = PyThreadState_GetUnchecked();
    return ts->py_recursion_remaining > n && ts->c_recursion_remaining > n;
}
#else
using CallToken = bool;

inline CallToken enter_call() { return Py_EnterRecursiveCall("") == 0; }
inline void leave_call(CallToken) { Py_LeaveRecursiveCall(); }

inline bool headroom(int n) { return PyThreadState_Get()->recursion_depth + n < Py_GetRecursionLimit(); }
#endif



// The interpreter's requests to the evaluation loop of the calling thread,
// which its own loops test between their steps and act on only when set:
// another thread asking for the interpreter lock, a signal or a pending
// call to handle, an asynchronous exception to raise.  Read once per pass,
// so a loop of our own can hand the lock over and run the handlers as
// seldom as the interpreter does.
#if PY_VERSION_HEX >= 0x030D0000
// PyThreadState.eval_breaker: bit 0 the lock request, bit 1 signals,
// bit 2 pending calls, bit 3 an asynchronous exception (pycore_ceval.h).
// The other event bits (a scheduled collection, stop-the-world requests)
// are left to the interpreter's own loop; the bits from 8 up hold the
// instrumentation version.
class EvalRequests {
public:
    EvalRequests() : word_(&PyThreadState_GetUnchecked()->eval_breaker) {}
    bool pending() const { return (__atomic_load_n(word_, __ATOMIC_RELAXED) & kServiced) != 0; }

private:
    static constexpr std::uintptr_t kServiced = 0xF;
    const std::uintptr_t* word_;
};
#else
// 3.9 keeps one eval_breaker per interpreter, in the interpreter state,
// which the public headers leave opaque.  Its leading members (fixed for
// the whole 3.9 series) are mirrored here; the mirror is trusted only when
// the members on either side of the unknown ones agree with the public
// accessors (the interpreter's id and its recursion limit, which opens the
// evaluation state), and otherwise every pass counts as pending, which
// costs time but is always right.
class EvalRequests {
public:
    EvalRequests() {
        PyInterpreterState* interp = PyThreadState_Get()->interp;
        const auto* head = reinterpret_cast<const InterpreterHead*>(interp);
        if (head->id == PyInterpreterState_GetID(interp) && head->ceval.recursion_limit == Py_GetRecursionLimit())
            word_ = &head->ceval.eval_breaker;
    }
    bool pending() const { return __atomic_load_n(word_, __ATOMIC_RELAXED) != 0; }

private:
    // struct _ceval_state up to eval_breaker; it is aligned as the
    // pointer of its pending-calls lock.
    struct alignas(void*) EvalHead {
        int recursion_limit;
        int tracing_possible;
        int eval_breaker;
    };
    struct InterpreterHead {  // struct _is up to its ceval member
        void* next;
        void* tstate_head;
        void* runtime;
        std::int64_t id;
        std::int64_t id_refcount;
        int requires_idref;
        void* id_mutex;
        int finalizing;
        EvalHead ceval;
    };
    static constexpr int kAlways = 1;
    const int* word_ = &kAlways;
};
#endif

// What the interpreter's loops do when it has asked (EvalRequests): run
// pending signal handlers and calls, raise an exception set for this thread
// from elsewhere, and let a waiting thread take the interpreter lock.
// -1 with the exception set when one of them raised.  `globals` is the
// namespace the asynchronous exception is raised in.
int service_requests(PyObject* globals);


// Make `vc` the function's call entry.
inline void set_vectorcall(PyObject* func, vectorcallfunc vc) {
#if PY_VERSION_HEX >= 0x030D0000
    // Also resets the function version, which turns off the specialised
    // call paths that would run the bytecode directly.
    PyFunction_SetVectorcall(reinterpret_cast<PyFunctionObject*>(func), vc);
#else
    reinterpret_cast<PyFunctionObject*>(func)->vectorcall = vc;
#endif
}

}  // namespace compat
