#include "py/compat.hpp"

#include "py/ops.hpp"

namespace compat {

py::Ref make_stub_code(const char* name, PyObject* const* params, int nparams) {
    py::Ref empty = py::Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("TovrelFrameKit", name, 1)));
    py::Ref varnames = py::Ref::steal(PyTuple_New(nparams));
    for (int i = 0; i < nparams; ++i) {
        Py_INCREF(params[i]);
        PyTuple_SET_ITEM(varnames.get(), i, params[i]);
    }
    py::Ref count = py::Ref::steal(PyLong_FromLong(nparams));
    py::Ref old_flags = py::getattr(empty, py::intern("co_flags").get());
    const long flags = (PyLong_AsLong(old_flags.get()) | CO_NEWLOCALS) & ~static_cast<long>(CO_OPTIMIZED);
    py::Ref new_flags = py::Ref::steal(PyLong_FromLong(flags));
    py::Ref replace = py::getattr(empty, py::intern("replace").get());
#if PY_VERSION_HEX >= 0x030D0000
    // code.replace(co_argcount=n, co_nlocals=n, co_varnames=names, co_flags=flags)
    py::Ref kwnames = py::tuple({py::intern("co_argcount"), py::intern("co_nlocals"), py::intern("co_varnames"),
                                 py::intern("co_flags")});
    return py::call_kw(replace, {count, count, varnames, new_flags}, kwnames);
#else
    // PyCode_NewEmpty leaves the body empty; give it
    //   LOAD_ASSERTION_ERROR; RAISE_VARARGS 1
    static const char body[] = {74, 0, static_cast<char>(130), 1};
    py::Ref bytecode = py::Ref::steal(PyBytes_FromStringAndSize(body, sizeof body));
    py::Ref stacksize = py::Ref::steal(PyLong_FromLong(1));
    py::Ref kwnames = py::tuple({py::intern("co_argcount"), py::intern("co_nlocals"), py::intern("co_varnames"),
                                 py::intern("co_flags"), py::intern("co_code"), py::intern("co_stacksize")});
    return py::call_kw(replace, {count, count, varnames, new_flags, bytecode, stacksize}, kwnames);
#endif
}

namespace {

// A code object that does nothing ("None"): entering it makes the
// interpreter act on what is pending for this thread.  Made once.
PyObject* probe_code() {
    static PyObject* code = nullptr;
    if (code == nullptr) code = Py_CompileString("None", "<TovrelFrameKit>", Py_eval_input);
    return code;
}

}  // namespace

// No reference is held through a destructor here: a daemon thread may be
// ended while it waits for the lock at interpreter exit.
int service_requests(PyObject* globals) {
    if (Py_MakePendingCalls() < 0) return -1;
    if (PyThreadState_Get()->async_exc != nullptr) {
        // The interpreter raises it (and resets its own request flag) on
        // entering any code.
        PyObject* code = probe_code();
        PyObject* none = code != nullptr ? PyEval_EvalCode(code, globals, globals) : nullptr;
        if (none == nullptr) return -1;
        Py_DECREF(none);
    }
    PyThreadState* saved = PyEval_SaveThread();
    PyEval_RestoreThread(saved);
    return 0;
}

}  // namespace compat
