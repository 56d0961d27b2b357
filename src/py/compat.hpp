// Everything that differs between the 3.9 and the 3.13 build lives here.
#pragma once

#include "py/ref.hpp"

#include <string>

#if PY_VERSION_HEX < 0x03090000 || (PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030D0000) || \
    PY_VERSION_HEX >= 0x030E0000
#error "TovrelFrameKit builds only for CPython 3.9 and 3.13"
#endif

namespace compat {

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
// use no C stack, also the C recursion limit.  -1 with RecursionError set
// when a limit is reached.
inline int enter_call() {
#if PY_VERSION_HEX >= 0x030D0000
    PyThreadState* ts = PyThreadState_Get();
    // Past the limit only while a RecursionError is being handled, and then
    // by at most 50 calls.
    if (ts->py_recursion_remaining-- <= 0 && (!ts->recursion_headroom || ts->py_recursion_remaining < -50)) {
        ++ts->py_recursion_remaining;
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return -1;
    }
    if (Py_EnterRecursiveCall("") != 0) {
        ++ts->py_recursion_remaining;
        return -1;
    }
    return 0;
#else
    return Py_EnterRecursiveCall("");
#endif
}

inline void leave_call() {
    Py_LeaveRecursiveCall();
#if PY_VERSION_HEX >= 0x030D0000
    ++PyThreadState_Get()->py_recursion_remaining;
#endif
}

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
