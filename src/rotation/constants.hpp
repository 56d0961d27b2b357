// The literal constants of the rotation bodies (what a code object would
// keep in its co_consts), made once by the first load and never changed,
// and the element reads the bodies share.
#pragma once

#include "py/ops.hpp"

namespace rotation::k {

struct Constants {
    PyObject *int0, *int1, *int2, *int3, *int_m1;
    PyObject *f0_0, *f0_25, *f0_5, *f1_0, *f2_0, *f1e_6, *f1e_10;
    PyObject* pair[3][3];  // the subscript keys (i, j)
};

extern Constants c;

void init();

// R[i, j]
inline py::Ref at(py::Handle R, int i, int j) {
    if (Py_TYPE(R.get()) == np::fast::types.ndarray) {
        if (PyObject* r = np::fast::item2(R.get(), i, j)) return py::Ref::steal(r);
    }
    return py::Ref::steal(PyObject_GetItem(R.get(), c.pair[i][j]));
}

// R[i, j] - R[k, l], reading R[i, j] first
inline py::Ref diff(py::Handle R, int i, int j, int k, int l) {
    py::Ref a = at(R, i, j);
    py::Ref b = at(R, k, l);
    return py::sub(a, b);
}

// value ** 2
inline py::Ref square(py::Handle v) { return py::power(v, c.int2); }

}  // namespace rotation::k
