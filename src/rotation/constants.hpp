// The literal constants of the rotation bodies (what a code object would
// keep in its co_consts): made once by the first load, never changed.
#pragma once

#include "py/ref.hpp"

namespace rotation::k {

struct Constants {
    PyObject *int0, *int1, *int2, *int3, *int_m1;
    PyObject *f0_0, *f0_25, *f0_5, *f1_0, *f2_0, *f1e_6, *f1e_10;
    PyObject* pair[3][3];  // the subscript keys (i, j)
};

extern Constants c;

void init();

// R[i, j]
inline py::Ref at(py::Handle R, int i, int j) { return py::Ref::steal(PyObject_GetItem(R.get(), c.pair[i][j])); }

}  // namespace rotation::k
