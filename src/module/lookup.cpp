#include "module/lookup.hpp"

#include <cstring>

namespace module {

#if PY_VERSION_HEX >= 0x030C0000
std::uint64_t detail::g_epoch = 1;
#endif

namespace {

// builtins.__dict__, held for the life of the process.
PyObject* g_builtins = nullptr;

#if PY_VERSION_HEX >= 0x030C0000
// Watcher id, or -1 when every watcher slot of the interpreter was taken
// (then nothing is cached).  The counter moves on every change to any
// watched namespace, so an unchanged counter means an unchanged namespace.
int g_watcher_id = -1;

int on_namespace_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++detail::g_epoch;
    return 0;
}
#endif

// builtins[name], or a null Ref.
py::Ref find_builtin(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(g_builtins, name);
    if (v == nullptr) {
        if (PyErr_Occurred()) py::raise();
        return py::Ref();
    }
    return py::Ref::borrow(v);
}

}  // namespace

void init_lookup() {
    if (g_builtins != nullptr) return;
    using namespace names;
    PlainName* const all[] = {&np, &CRS, &Transformer, &Tuple, &Union, &Optional, &ExtrinsicParam,
                              &normalize_angle, &tovrel_euler_to_rotation_matrix,
                              &standard_euler_to_rotation_matrix, &rotation_matrix_to_tovrel_euler,
                              &rotation_matrix_to_standard_euler, &rotation_matrix_to_quaternion,
                              &quaternion_to_rotation_matrix, &rotation_matrix_to_axis_angle,
                              &axis_angle_to_rotation_matrix, &tovrel_euler_to_quaternion,
                              &standard_euler_to_quaternion, &interpolate_pos, &List, &CoordinateConverter,
                              &dunder_name};
    for (PlainName* n : all) n->init();
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    g_builtins = PyModule_GetDict(builtins.get());  // borrowed from the module
    Py_INCREF(g_builtins);
#if PY_VERSION_HEX >= 0x030C0000
    g_watcher_id = PyDict_AddWatcher(on_namespace_change);
    if (g_watcher_id < 0) PyErr_Clear();  // no slot left: look up without caching
#endif
}

void PlainName::init() {
    if (str_ == nullptr) {
        str_ = PyUnicode_InternFromString(text_);
        if (str_ == nullptr) py::raise();
    }
}

py::Ref PlainName::find(Globals g) const {
    PyObject* v = PyDict_GetItemWithError(g.dict, str_);
    if (v != nullptr) return py::Ref::borrow(v);
    if (PyErr_Occurred()) py::raise();
    return find_builtin(str_);
}

py::Ref PlainName::require(Globals g) const {
    py::Ref v = find(g);
    if (!v) raise_name_error(str_);
    return v;
}

PyObject* EntryCache::search(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030C0000
    // Remember the answer only for a watched dictionary: its changes move
    // the counter.  Without a watcher every get searches.
    dict_ = nullptr;
    if (g_watcher_id >= 0) py::check(PyDict_Watch(g_watcher_id, dict));
    const std::uint64_t epoch = detail::g_epoch;
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (v == nullptr && PyErr_Occurred()) py::raise();
    if (g_watcher_id >= 0) {
        dict_ = dict;
        epoch_ = epoch;
    }
#else
    const std::uint64_t tag = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (v == nullptr && PyErr_Occurred()) py::raise();
    // A search that compared a non-str key may have run code that changed
    // the dictionary; remember the answer only if it did not.
    tag_ = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    valid_ = tag_ == tag;
#endif
    value_ = v;
    return v;
}

py::Ref CachedName::require_builtin() const {
    py::Ref v = module::find_builtin(str_);
    if (!v) raise_name_error(str_);
    return v;
}

py::Ref require_by_text(const char* text, Globals g) {
    using namespace names;
    CachedName* const cached[] = {&np, &CRS, &Transformer, &Tuple, &Union, &Optional, &ExtrinsicParam};
    for (CachedName* n : cached)
        if (std::strcmp(n->text(), text) == 0) return n->require(g);
    const PlainName* const plain[] = {&List, &CoordinateConverter, &dunder_name};
    for (const PlainName* n : plain)
        if (std::strcmp(n->text(), text) == 0) return n->require(g);
    PyErr_Format(PyExc_SystemError, "no lookup for the name '%s'", text);
    py::raise();
}

void raise_name_error(PyObject* name) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    py::raise();
}

namespace names {
CachedName np("np"), CRS("CRS"), Transformer("Transformer"), Tuple("Tuple"), Union("Union"), Optional("Optional"),
    ExtrinsicParam("ExtrinsicParam");
CachedName normalize_angle("normalize_angle"), tovrel_euler_to_rotation_matrix("tovrel_euler_to_rotation_matrix"),
    standard_euler_to_rotation_matrix("standard_euler_to_rotation_matrix"),
    rotation_matrix_to_tovrel_euler("rotation_matrix_to_tovrel_euler"),
    rotation_matrix_to_standard_euler("rotation_matrix_to_standard_euler"),
    rotation_matrix_to_quaternion("rotation_matrix_to_quaternion"),
    quaternion_to_rotation_matrix("quaternion_to_rotation_matrix"),
    rotation_matrix_to_axis_angle("rotation_matrix_to_axis_angle"),
    axis_angle_to_rotation_matrix("axis_angle_to_rotation_matrix"),
    tovrel_euler_to_quaternion("tovrel_euler_to_quaternion"),
    standard_euler_to_quaternion("standard_euler_to_quaternion"), interpolate_pos("interpolate_pos");
PlainName List("List"), CoordinateConverter("CoordinateConverter"), dunder_name("__name__");
}  // namespace names

}  // namespace module
