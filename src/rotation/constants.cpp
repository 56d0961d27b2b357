/*
 * Fills one shared table with the Python numbers and index tuples that the rotation code hands to
 * Python operations, so that comparisons, powers and element reads need no new operand objects.
 */
#include "rotation/constants.hpp"

namespace rotation::k {

Constants c;

void init() {
    if (c.int0 != nullptr) return;
    const auto integer = [](long v) { return py::Ref::steal(PyLong_FromLong(v)).release(); };
    const auto real = [](double v) { return py::Ref::steal(PyFloat_FromDouble(v)).release(); };
    c.int0 = integer(0);
    c.int1 = integer(1);
    c.int2 = integer(2);
    c.int3 = integer(3);
    c.int_m1 = integer(-1);
    c.f0_0 = real(0.0);
    c.f0_25 = real(0.25);
    c.f0_5 = real(0.5);
    c.f1_0 = real(1.0);
    c.f2_0 = real(2.0);
    c.f1e_6 = real(1e-06);
    c.f1e_10 = real(1e-10);
    // pair[2][1] becomes the tuple (2, 1), the key for R[2, 1]. PyTuple_Pack takes its own
    // references, so the ints stay owned by c.
    PyObject* ints[3] = {c.int0, c.int1, c.int2};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.pair[i][j] = py::Ref::steal(PyTuple_Pack(2, ints[i], ints[j])).release();
}

}  // namespace rotation::k
