// NumPy as the bodies use it: every routine is reached through the module's
// `np`, looked up at the moment of use, and its attribute is read anew each
// time.  A routine is fetched before its arguments are evaluated, as in
// Python source, so
//
//   np::sqrt(g)(x)        is   np.sqrt(x)
//   np::linalg_norm(g)(v) is   np.linalg.norm(v)
#pragma once

#include "module/lookup.hpp"
#include "py/ops.hpp"

namespace np {

using module::Globals;
using py::Handle;
using py::Ref;

// A fetched NumPy routine, called with positional arguments.
struct Routine {
    Ref fn;
    template <typename... A>
    Ref operator()(A&&... args) const {
        return py::call(fn, std::forward<A>(args)...);
    }
};

// np.array(obj, dtype=float): the same call with a keyword argument.
struct ArrayOfFloat {
    Ref fn;
    Ref operator()(Handle obj) const;
};

// The interned attribute names; made once by the first load.
void init();

Routine array(Globals g);
ArrayOfFloat array_of_float(Globals g);
Routine zeros(Globals g);
Routine eye(Globals g);
Routine deg2rad(Globals g);
Routine rad2deg(Globals g);
Routine sin(Globals g);
Routine cos(Globals g);
Routine sqrt(Globals g);
Routine arctan2(Globals g);
Routine arccos(Globals g);
Routine clip(Globals g);
Routine abs(Globals g);
Routine trace(Globals g);
Routine diag(Globals g);
Routine argmax(Globals g);
Routine linalg_norm(Globals g);
Ref pi(Globals g);  // np.pi

}  // namespace np
