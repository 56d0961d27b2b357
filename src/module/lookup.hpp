// Late-bound lookup of module-level names.
//
// A body resolves a module-level name at the moment it uses it, the way the
// interpreter resolves a global: the module namespace (the function's
// __globals__), then the builtins, NameError when neither binds it.
//
//   Ref np = names::np.require(g);      # np  (NameError if unbound)
//
// `CachedName` remembers where it last found its binding and skips the
// dictionary search while the namespace is unchanged: on 3.13 a dictionary
// watcher bumps a change counter whenever a watched dictionary changes, on
// 3.9 the dictionary's version tag serves.  The builtins are never cached.
// `PlainName` always searches.
#pragma once

#include "py/ref.hpp"

#include <cstdint>

namespace module {

// The namespace a body runs in: its function's __globals__.
struct Globals {
    PyObject* dict;
};

// The builtins namespace and the change watcher; set up once per process by
// the first load sequence, before any lookup.
void init_lookup();

#if PY_VERSION_HEX >= 0x030C0000
namespace detail {
// Moves on every change to any watched dictionary.
extern std::uint64_t g_epoch;
}  // namespace detail
#endif

// Remembers the answer to one dictionary search, and gives it again without
// searching while the dictionary is unchanged (3.13: no change seen by the
// dictionary watcher since; a dictionary is watched from its first search
// on; 3.9: the same version tag).
class EntryCache {
public:
    // dict[key] (borrowed) or null when absent; a search that raised throws.
    PyObject* get(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030C0000
        if (dict_ == dict && epoch_ == detail::g_epoch) return value_;
#else
        if (valid_ && tag_ == reinterpret_cast<PyDictObject*>(dict)->ma_version_tag) return value_;
#endif
        return search(dict, key);
    }

private:
    PyObject* search(PyObject* dict, PyObject* key);

#if PY_VERSION_HEX >= 0x030C0000
    PyObject* dict_ = nullptr;  // the dictionary searched last, while watched (not owned)
    std::uint64_t epoch_ = 0;   // change counter at that search
#else
    std::uint64_t tag_ = 0;     // the dictionary's version tag at that search
    bool valid_ = false;
#endif
    PyObject* value_ = nullptr;  // what the search found, or null (not owned)
};

class PlainName {
public:
    explicit constexpr PlainName(const char* text) : text_(text) {}
    const char* text() const { return text_; }
    PyObject* str() const { return str_; }
    void init();  // makes the interned str
    // The current binding (a new reference) or a null Ref, no error set.
    py::Ref find(Globals g) const;
    // The current binding; NameError when there is none.
    py::Ref require(Globals g) const;

protected:
    const char* text_;
    PyObject* str_ = nullptr;
};

class CachedName : public PlainName {
public:
    using PlainName::PlainName;
    py::Ref require(Globals g) {
        PyObject* v = cache_.get(g.dict, str_);
        return v != nullptr ? py::Ref::borrow(v) : require_builtin();
    }
    // The module namespace's binding (borrowed), or null when it has none
    // (the builtins are not searched); no error set.
    PyObject* peek(Globals g) { return cache_.get(g.dict, str_); }

private:
    py::Ref require_builtin() const;  // builtins[name] or NameError
    EntryCache cache_;
};

// The current binding of one of the names below, given by its text; NameError
// when unbound.  Used by the load sequence's annotations.
py::Ref require_by_text(const char* text, Globals g);

// Raise NameError "name '%U' is not defined".
[[noreturn]] void raise_name_error(PyObject* name);

// Every name a body or the load sequence reads.
namespace names {
extern CachedName np, CRS, Transformer, Tuple, Union, Optional, ExtrinsicParam;
extern CachedName normalize_angle, tovrel_euler_to_rotation_matrix, standard_euler_to_rotation_matrix,
    rotation_matrix_to_tovrel_euler, rotation_matrix_to_standard_euler, rotation_matrix_to_quaternion,
    quaternion_to_rotation_matrix, rotation_matrix_to_axis_angle, axis_angle_to_rotation_matrix,
    tovrel_euler_to_quaternion, standard_euler_to_quaternion, interpolate_pos;
extern PlainName List, CoordinateConverter, dunder_name;
}  // namespace names

}  // namespace module
