// The module's initialisation entry and its load sequence.
//
// PyInit_TovrelFrameKit hands the interpreter a multi-phase definition with
// a single execution slot; the slot runs the load sequence on each new module
// object, which is equivalent to executing this module source:
//
//   import numpy as np
//   from pyproj import Transformer, CRS
//   from typing import Tuple, Union, List, Optional
//   def normalize_angle(angle: float) -> float: ...
//   ...                                   # the rest of the rotation functions
//   class ExtrinsicParam:
//       def __init__(self, euler=None, ...): ...
//       ...
//   class CoordinateConverter: ...
//   def interpolate_pos(pos_data: List[Tuple], ...) -> ExtrinsicParam: ...
//   def enh_to_lidar(...): ...
//   def lidar_to_enh(...): ...
#include "module/function.hpp"
#include "module/lookup.hpp"
#include "module/table.hpp"
#include "extrinsic/extrinsic.hpp"
#include "geodetic/geodetic.hpp"
#include "py/compat.hpp"
#include "np/np.hpp"
#include "rotation/constants.hpp"
#include "py/ops.hpp"

#include <array>
#include <new>

namespace module {

namespace {

void bind(Globals g, const char* name, py::Handle value) { py::check(PyDict_SetItemString(g.dict, name, value.get())); }

// from <package> import <name>: the package's attribute; failing that with
// AttributeError, the submodule <package>.<name>; failing both, ImportError.
py::Ref import_from(Globals g, py::Handle import, py::Handle package, const char* name) {
    py::Ref attr_name = py::intern(name);
    PyObject* value = PyObject_GetAttr(package.get(), attr_name.get());
    if (value != nullptr) return py::Ref::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise();
    PyErr_Clear();

    py::Ref pkgname = py::Ref::steal_or_null(PyObject_GetAttrString(package.get(), "__name__"));
    if (pkgname && !PyUnicode_Check(pkgname.get())) pkgname = py::Ref();
    if (pkgname) {
        py::Ref fullname = py::Ref::steal(PyUnicode_FromFormat("%U.%s", pkgname.get(), name));
        // __import__(fullname, globals, globals, (), 0)
        py::Ref fromlist = py::Ref::steal(PyTuple_New(0));
        py::Ref zero = py::Ref::steal(PyLong_FromLong(0));
        py::Ref submodule = py::Ref::steal_or_null(
            PyObject_Vectorcall(import.get(),
                                std::array<PyObject*, 5>{fullname.get(), g.dict, g.dict, fromlist.get(), zero.get()}.data(),
                                5, nullptr));
        if (submodule) {
            PyObject* found = PyImport_GetModule(fullname.get());
            if (found != nullptr) return py::Ref::steal(found);
            if (PyErr_Occurred()) py::raise();
        } else if (PyErr_ExceptionMatches(PyExc_ImportError)) {
            PyErr_Clear();
        } else {
            py::raise();
        }
    } else {
        PyErr_Clear();
    }

    // ImportError("cannot import name %R from %R (%S)", name=..., path=...)
    py::Ref shown_name = pkgname ? py::Ref::borrow(pkgname.get())
                                 : py::Ref::steal(PyUnicode_FromString("<unknown module name>"));
    py::Ref path = py::Ref::steal_or_null(PyModule_GetFilenameObject(package.get()));
    if (!path || !PyUnicode_Check(path.get())) {
        PyErr_Clear();
        py::Ref msg = py::Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                                          attr_name.get(), shown_name.get()));
        PyErr_SetImportError(msg.get(), pkgname.get(), nullptr);
    } else {
        py::Ref msg = py::Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", attr_name.get(),
                                                          shown_name.get(), path.get()));
        PyErr_SetImportError(msg.get(), pkgname.get(), path.get());
    }
    py::raise();
}

void define_functions(Globals g, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        py::Ref func = make_function(i, g);
        bind(g, kFunctions[i].name, func);
    }
}

// class <name>: ... as the interpreter runs a class statement with no bases,
// keywords or decorators: a plain dict namespace, filled in order, then
// type(name, (), namespace).
void define_class(Globals g, const ClassDef& def) {
    py::Ref ns = py::Ref::steal(PyDict_New());
    {  // __module__ = __name__
        py::Ref module_name = names::dunder_name.require(g);
        py::check(PyDict_SetItemString(ns.get(), "__module__", module_name.get()));
    }
    const std::string doc_text = compat::docstring_prefix(4) + def.doc;
    py::Ref doc = py::Ref::steal(PyUnicode_FromStringAndSize(doc_text.data(), static_cast<Py_ssize_t>(doc_text.size())));
    py::check(PyDict_SetItemString(ns.get(), "__doc__", doc.get()));
    py::Ref qualname = py::Ref::steal(PyUnicode_FromString(def.name));
    py::check(PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()));
    for (std::size_t i = def.first; i < def.end; ++i) {
        py::Ref method = make_function(i, g);
        if (i == def.classmethod) method = py::Ref::steal(PyClassMethod_New(method.get()));  // classmethod(f)
        py::check(PyDict_SetItemString(ns.get(), kFunctions[i].name, method.get()));
    }
    // <name> = type(<name>, (), namespace)
    py::Ref name = py::Ref::steal(PyUnicode_FromString(def.name));
    py::Ref bases = py::Ref::steal(PyTuple_New(0));
    py::Ref cls = py::call(reinterpret_cast<PyObject*>(&PyType_Type), name, bases, ns);
    bind(g, def.name, cls);
}

void load(PyObject* module) {
    // The lookup records and constants are process-wide, made by the first
    // load: they belong to the main interpreter.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "TovrelFrameKit cannot be loaded in a subinterpreter");
        py::raise();
    }
    init_lookup();
    np::init();
    rotation::k::init();
    extrinsic::init_constants();
    geodetic::init_constants();
    Globals g{PyModule_GetDict(module)};

    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    py::Ref import = py::getattr(builtins, py::intern("__import__").get());
    py::Ref zero = py::Ref::steal(PyLong_FromLong(0));

    // import numpy as np
    py::Ref numpy_name = py::intern("numpy");
    py::Ref numpy = py::call(import, numpy_name, py::Handle(g.dict), py::Handle(Py_None), py::Handle(Py_None), zero);
    bind(g, "np", numpy);
    np::take_up(numpy);

    // from pyproj import Transformer, CRS
    py::Ref pyproj_name = py::intern("pyproj");
    py::Ref fromlist = py::tuple({py::intern("Transformer"), py::intern("CRS")});
    py::Ref pyproj = py::call(import, pyproj_name, py::Handle(g.dict), py::Handle(Py_None), fromlist, zero);
    for (const char* name : {"Transformer", "CRS"}) bind(g, name, import_from(g, import, pyproj, name));

    // from typing import Tuple, Union, List, Optional
    py::Ref typing = py::Ref::steal(PyImport_ImportModule("typing"));
    for (const char* name : {"Tuple", "Union", "List", "Optional"}) bind(g, name, import_from(g, import, typing, name));

    define_functions(g, kRotationFirst, kRotationEnd);
    define_class(g, kExtrinsicParam);
    define_class(g, kCoordinateConverter);
    define_functions(g, kGeoreferencingFirst, kGeoreferencingEnd);
}

// The execution slot: on failure the module's sys.modules entry goes and
// the step's exception propagates unchanged.
int exec_module(PyObject* module) {
    try {
        load(module);
        return 0;
    } catch (const py::Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* name = PyModule_GetNameObject(module);
    if (name != nullptr) {
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_DelItem(modules, name) < 0) PyErr_Clear();
        Py_DECREF(name);
    } else {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
    return -1;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "TovrelFrameKit",  // m_name
    nullptr,           // m_doc
    0,                 // m_size
    nullptr,           // m_methods
    g_slots,           // m_slots
    nullptr,           // m_traverse
    nullptr,           // m_clear
    nullptr,           // m_free
};

}  // namespace

}  // namespace module

PyMODINIT_FUNC PyInit_TovrelFrameKit() { return PyModuleDef_Init(&module::g_definition); }
