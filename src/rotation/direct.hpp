// The rotation bodies on the direct road (np/fast.hpp): the same steps on
// plain doubles, through NumPy's own loops, with only the results made into
// objects.  Each kernel returns false, having done nothing visible, when
// the road does not apply: np or a routine the body reads is not what was
// taken up at load, an operand is not of the plain kinds, or a step went
// wrong (a flag raised, NaN met NaN, a branch left to the ordinary road).
// The caller then runs the body the ordinary way from its start.
#pragma once

#include "module/lookup.hpp"
#include "np/fast.hpp"

#include <cstddef>

namespace rotation::direct {

using module::Globals;

enum class Convention { kTovrel, kStandard };

// np, as looked up in g, is the numpy taken up: the one test that keeps the
// ordinary road (np rebound) from paying for any of the rest.
inline bool open(Globals g) {
    PyObject* np = module::names::np.peek(g);
    return np != nullptr && np == np::fast::numpy();
}

// A 3x3 rotation matrix, in row order.
struct Matrix {
    double v[9];
};

struct AxisAngle {
    double axis[3];
    double angle;
    bool identity;  // the early return for a zero angle: ([1.0, 0.0, 0.0], 0.0)
};

bool euler_to_matrix(Globals g, Convention c, PyObject* roll, PyObject* pitch, PyObject* yaw, Matrix* R);
bool matrix_to_euler(Globals g, Convention c, const Matrix& R, double euler[3]);
bool matrix_to_quaternion(Globals g, const Matrix& R, double q[4]);
bool quaternion_to_matrix(Globals g, PyObject* q, Matrix* R);
bool matrix_to_axis_angle(Globals g, const Matrix& R, AxisAngle* out);
bool axis_angle_to_matrix(Globals g, PyObject* axis, PyObject* angle, Matrix* R);

// R's values when it is an exact aligned float64 ndarray of shape (3, 3).
bool read_matrix(PyObject* R, Matrix* m);

// The objects the bodies return.
py::Ref matrix_object(const Matrix& R);                // float64 array (3, 3)
py::Ref vector_object(const double* v, Py_ssize_t n);  // float64 array (n,)
py::Ref euler_object(const double euler[3]);           // (float64, float64, float64)
py::Ref axis_angle_object(const AxisAngle& a);         // (axis_object(a), angle_object(a))
py::Ref axis_object(const AxisAngle& a);               // float64 array (3,)
py::Ref angle_object(const AxisAngle& a);              // float64, or the body's literal 0.0

// When `fn` runs the body of rotation function `index` (a module::FunctionId)
// that makes a matrix, that body with `args` (as many as it takes) on the
// direct road with the function's own namespace.
bool to_matrix(PyObject* fn, std::size_t index, PyObject* const* args, Matrix* R);

// When `fn` runs the body of rotation_matrix_to_<...> (`index` one of the
// two Euler conventions' module::FunctionId), that body's values on the
// direct road with the function's own namespace.
bool euler_by(PyObject* fn, std::size_t index, const Matrix& R, double euler[3]);
bool quaternion_by(PyObject* fn, const Matrix& R, double q[4]);
bool axis_angle_by(PyObject* fn, const Matrix& R, AxisAngle* a);

// When `fn` runs the body of rotation function `index` (a module::FunctionId)
// that takes a matrix, that body on the direct road with the function's own
// namespace: its result; a null Ref when the road does not apply.
py::Ref from_matrix(PyObject* fn, std::size_t index, const Matrix& R);

}  // namespace rotation::direct
