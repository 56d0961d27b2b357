// Function objects whose bodies are C++.
//
// Each module-level function and method is a genuine interpreter function
// (types.FunctionType): a stub code object carries the parameter names for
// introspection, and the function's vectorcall entry is replaced by a
// trampoline that binds the call's arguments to the parameters and runs the
// C++ body.  A body receives the function's namespace and one borrowed
// object per parameter:
//
//   py::Ref normalize_angle(Globals g, py::Handle angle);
#pragma once

#include "module/lookup.hpp"

#include <cstddef>
#include <utility>

namespace module {

constexpr int kMaxParams = 8;

// A body called with one borrowed object per parameter, in parameter order.
using BodyFn = py::Ref (*)(Globals, PyObject* const*);

struct Body {
    BodyFn fn;
    int arity;
};

namespace detail {
template <typename T>
struct Arity;
template <typename... A>
struct Arity<py::Ref (*)(Globals, A...)> {
    static constexpr int value = static_cast<int>(sizeof...(A));
};
template <auto F, std::size_t... I>
py::Ref invoke(Globals g, PyObject* const* args, std::index_sequence<I...>) {
    return F(g, py::Handle(args[I])...);
}
template <auto F>
py::Ref thunk(Globals g, PyObject* const* args) {
    return invoke<F>(g, args, std::make_index_sequence<Arity<decltype(F)>::value>{});
}
}  // namespace detail

// The uniform entry of a body written with named parameters.
template <auto F>
constexpr Body body_of() {
    return Body{&detail::thunk<F>, detail::Arity<decltype(F)>::value};
}

// One definition: everything the load needs to make the function object.
//  params:      "self, point"       (names in order, comma-separated)
//  defaults:    "None, 'tovrel'"    (literals for the trailing parameters)
//  annotations: "point: Union[list, np.ndarray]" (';'-separated, in
//               parameter order); `returns` is the return annotation.
// Annotation expressions are evaluated at load time: names are looked up in
// the module namespace from left to right, subscriptions inner ones first;
// float, str and list are the builtin types and 'quoted' text is a str.
struct FunctionDef {
    const char* name;
    const char* qualname;
    const char* params;
    const char* defaults;     // nullptr: no defaults
    const char* annotations;  // nullptr: no parameter annotation
    const char* returns;      // nullptr: no return annotation
    const char* doc;          // the 3.13 text; 3.9 prefixes "\n" and the body's indentation
    Body body;
};

// `fn` is a function object made by make_function(index, ...), whose call
// runs that definition's body (in the function's own namespace).
bool runs_body(PyObject* fn, std::size_t index);

// Build the function object for definition `index` of the module's table,
// with its namespace `globals` (evaluating its annotations there).
py::Ref make_function(std::size_t index, Globals globals);

}  // namespace module
