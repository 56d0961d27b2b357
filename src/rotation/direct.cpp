// The rotation bodies on the direct road; see direct.hpp.  Each kernel
// follows its body step by step (the body's Python is in the comments of
// euler.cpp, quaternion.cpp and axis_angle.cpp); Python numbers meeting a
// float64 convert to float64 first, as NumPy's scalar arithmetic does.
#include "rotation/direct.hpp"

#include "module/function.hpp"
#include "module/table.hpp"
#include "np/np.hpp"
#include "py/compat.hpp"
#include "py/ops.hpp"
#include "rotation/constants.hpp"
#include "rotation/rotation.hpp"

namespace rotation::direct {

namespace {

using np::fast::Direct;
namespace fast = np::fast;
namespace names = module::names;
auto& s = np::detail::s;

// The ordinary road would make a few nested calls (our functions, NumPy's
// Python-level routines); where they would not all fit under the recursion
// limits it is the one taken, so that it raises RecursionError.
using fast::room;

// An angle argument: a float, an exact float64 or an int within 2**53.
// `negated` is -angle converted as NumPy converts it (-0 is 0 for an int).
bool angle_value(PyObject* x, bool negated, double* v) {
    if (!fast::scalar_value(x, v, true)) return false;
    // The sign of a zero reaches the matrix through sin. A float 0.0 becomes -0.0 here, while an
    // int 0 stays 0.0 because Python negates the int before NumPy converts it.
    if (negated) *v = (Py_TYPE(x) == &PyLong_Type && *v == 0.0) ? 0.0 : -*v;
    return true;
}

// a @ b of two C-contiguous 3x3 matrices; their diagonals' step.
constexpr Py_ssize_t kRows[2] = {3 * sizeof(double), sizeof(double)};
// One row plus one element: 24 + 8 = 32 bytes, so a walk from v[0] visits v[0], v[4] and v[8].
constexpr Py_ssize_t kDiagonalStep = kRows[0] + kRows[1];
// The callers pass an `out` distinct from both operands, so no input is overwritten while the
// product is still being formed.
void product(Direct& d, const Matrix& a, const Matrix& b, Matrix* out) {
    d.matmul(a.v, kRows, b.v, kRows, 3, out->v, kRows);
}

// normalize_angle, looked up now, is the module's own.
bool own_normalize(Globals g) {
    // matrix_to_euler folds with the C++ fold_degrees instead of calling the Python function. That
    // stands in for the call only while the name still leads to this module's body; when it has
    // been rebound, the ordinary road calls the replacement.
    PyObject* fn = names::normalize_angle.peek(g);
    return fn != nullptr && module::runs_body(fn, module::kNormalizeAngle);
}

// Row-order offset without a bounds check: (1, 2) reads v[5]. Unlike k::at, it makes no Python
// object.
double at(const Matrix& R, int i, int j) { return R.v[3 * i + j]; }

// The callers ask module::runs_body first, then read the globals here, so names are looked up in
// the function's own namespace rather than the caller's.
Globals globals_of(PyObject* fn) { return Globals{PyFunction_GET_GLOBALS(fn)}; }

}  // namespace

bool euler_to_matrix(Globals g, Convention c, PyObject* roll, PyObject* pitch, PyObject* yaw, Matrix* R) {
    if (np::genuine(g, s.deg2rad, s.cos, s.sin, s.array) == nullptr || !room()) return false;
    const bool tovrel = c == Convention::kTovrel;
    double deg[3];
    // All three angles are converted before any arithmetic, so an unsuitable yaw sends the call to
    // the ordinary road with R still unwritten.
    if (!angle_value(roll, tovrel, &deg[0]) || !angle_value(pitch, tovrel, &deg[1]) ||
        !angle_value(yaw, tovrel, &deg[2]))
        return false;
    Direct d;
    double cs[3], sn[3];
    for (int i = 0; i < 3; ++i) {
        // The ordinary road calls cos and sin twice for an axis; here one value of each fills both
        // places, since the same input gives the same result.
        const double rad = d.call(fast::kDeg2rad, deg[i]);
        cs[i] = d.call(fast::kCos, rad);
        sn[i] = d.call(fast::kSin, rad);
    }
    const Matrix Rx = {{1.0, 0.0, 0.0, 0.0, cs[0], -sn[0], 0.0, sn[0], cs[0]}};
    const Matrix Ry = {{cs[1], 0.0, sn[1], 0.0, 1.0, 0.0, -sn[1], 0.0, cs[1]}};
    const Matrix Rz = {{cs[2], -sn[2], 0.0, sn[2], cs[2], 0.0, 0.0, 0.0, 1.0}};
    Matrix T;
    if (tovrel) {  // (Rx @ Ry) @ Rz
        // The grouping is part of the result: floating-point products are not associative, so
        // multiplying Ry by Rz first could change the last bits.
        product(d, Rx, Ry, &T);
        product(d, T, Rz, R);
    } else {  // (Rz @ Ry) @ Rx
        product(d, Rz, Ry, &T);
        product(d, T, Rx, R);
    }
    // The steps above are judged together here. R is already filled at this point, so a caller
    // must ignore its contents when the answer is false.
    return d.ok();
}

bool matrix_to_euler(Globals g, Convention c, const Matrix& R, double euler[3]) {
    if (np::genuine(g, s.sqrt, s.arctan2, s.rad2deg) == nullptr || !own_normalize(g) || !room()) return false;
    Direct d;
    double roll, pitch, yaw;
    if (c == Convention::kTovrel) {
        // For this convention R[0, 0] and R[0, 1] are cos(pitch) times the cosine and sine of the
        // yaw, up to sign, so sy is |cos(pitch)|. Near zero those entries no longer determine the
        // yaw.
        const double sy = d.call(fast::kSqrt, d.add(d.pow(at(R, 0, 0), 2.0), d.pow(at(R, 0, 1), 2.0)));
        // Written as "not less" rather than "greater or equal" so that a NaN sy takes the regular
        // branch, as the ordinary road does.
        if (!Direct::lt(sy, 1e-06)) {
            roll = d.call(fast::kArctan2, Direct::neg(at(R, 1, 2)), at(R, 2, 2));
            pitch = d.call(fast::kArctan2, at(R, 0, 2), sy);
            yaw = d.call(fast::kArctan2, Direct::neg(at(R, 0, 1)), at(R, 0, 0));
        } else {
            // Roll and yaw turn about the same line here, so only their combination can be
            // recovered. With yaw fixed at 0, R[2, 1] and R[1, 1] are the sine and cosine of the
            // roll.
            roll = d.call(fast::kArctan2, at(R, 2, 1), at(R, 1, 1));
            pitch = d.call(fast::kArctan2, at(R, 0, 2), sy);
            yaw = 0.0;  // the int 0
        }
        // Undoes the negation euler_to_matrix applies for this convention: a roll of 30 is built
        // as -30, read back as -30 and returned as 30. The singular yaw becomes -0.0, just as
        // negating rad2deg(0) does on the ordinary road.
        euler[0] = Direct::neg(d.call(fast::kRad2deg, roll));
        euler[1] = Direct::neg(d.call(fast::kRad2deg, pitch));
        euler[2] = Direct::neg(d.call(fast::kRad2deg, yaw));
    } else {
        const double sin_pitch = Direct::neg(at(R, 2, 0));
        const double cos_pitch = d.call(fast::kSqrt, d.add(d.pow(at(R, 0, 0), 2.0), d.pow(at(R, 1, 0), 2.0)));
        // cos_pitch is a square root and so not negative, which keeps the pitch within [-90, 90].
        // A matrix built with pitch 100 reads back as pitch 80, with roll and yaw each turned by
        // 180.
        pitch = d.call(fast::kArctan2, sin_pitch, cos_pitch);
        if (Direct::lt(cos_pitch, 1e-06)) {
            yaw = d.call(fast::kArctan2, Direct::neg(at(R, 0, 1)), at(R, 1, 1));
            roll = 0.0;  // the int 0
        } else {
            roll = d.call(fast::kArctan2, at(R, 2, 1), at(R, 2, 2));
            yaw = d.call(fast::kArctan2, at(R, 1, 0), at(R, 0, 0));
        }
        euler[0] = d.call(fast::kRad2deg, roll);
        euler[1] = d.call(fast::kRad2deg, pitch);
        euler[2] = d.call(fast::kRad2deg, yaw);
    }
    // Takes the place of the three normalize_angle calls, which is why own_normalize had to hold
    // before any work began.
    for (int i = 0; i < 3; ++i) euler[i] = fold_degrees(euler[i]);
    return d.ok();
}

bool matrix_to_quaternion(Globals g, const Matrix& R, double q[4]) {
    PyObject* np_dict = np::genuine(g, s.trace, s.sqrt, s.array);
    // Every routine the body would call is checked up front, whichever branch the matrix later
    // selects.
    if (np_dict == nullptr || !fast::trace_open() || !np::genuine_norm(np_dict) || !room()) return false;
    Direct d;
    const auto diff = [&](int i, int j, int k, int l) { return d.sub(at(R, i, j), at(R, k, l)); };
    const auto sum = [&](int i, int j, int k, int l) { return d.add(at(R, i, j), at(R, k, l)); };
    // 2.0 * np.sqrt(1.0 + R[a, a] - R[b, b] - R[c, c])
    const auto scale = [&](int a, int b, int c) {
        // The terms are added and subtracted left to right as Python evaluates them; another
        // grouping could round differently.
        const double t = d.sub(d.sub(d.add(1.0, at(R, a, a)), at(R, b, b)), at(R, c, c));
        return d.mul(2.0, d.call(fast::kSqrt, t));
    };
    double x, y, z, w;
    const double trace = d.trace(R.v, kDiagonalStep);
    if (Direct::gt(trace, 0.0)) {
        // For a rotation matrix, trace + 1 is 4 * w ** 2, so sc is 1 / (4 * w). The identity has
        // trace 3, giving sc = 0.5 / 2 = 0.25, w = 1 and x = y = z = 0.
        const double sc = d.div(0.5, d.call(fast::kSqrt, d.add(trace, 1.0)));
        w = d.div(0.25, sc);
        x = d.mul(diff(2, 1, 1, 2), sc);
        y = d.mul(diff(0, 2, 2, 0), sc);
        z = d.mul(diff(1, 0, 0, 1), sc);
    } else if (Direct::gt(at(R, 0, 0), at(R, 1, 1)) && Direct::gt(at(R, 0, 0), at(R, 2, 2))) {
        // With a trace that is not positive, w may be near zero, so the component with the largest
        // diagonal entry becomes the divisor, sc being 4 * x. A half turn about x has diagonal (1,
        // -1, -1): sc = 2 * sqrt(4) = 4, x = 1 and w = 0 / 4 = 0.
        const double sc = scale(0, 1, 2);
        w = d.div(diff(2, 1, 1, 2), sc);
        x = d.mul(0.25, sc);
        y = d.div(sum(0, 1, 1, 0), sc);
        z = d.div(sum(0, 2, 2, 0), sc);
    } else if (Direct::gt(at(R, 1, 1), at(R, 2, 2))) {
        // The comparisons are strict, so equal entries fall through to the later branch: when R[0,
        // 0] equals R[1, 1] and both exceed R[2, 2], y is the pivot.
        const double sc = scale(1, 0, 2);
        w = d.div(diff(0, 2, 2, 0), sc);
        x = d.div(sum(0, 1, 1, 0), sc);
        y = d.mul(0.25, sc);
        z = d.div(sum(1, 2, 2, 1), sc);
    } else {
        const double sc = scale(2, 0, 1);
        w = d.div(diff(1, 0, 0, 1), sc);
        x = d.div(sum(0, 2, 2, 0), sc);
        y = d.div(sum(1, 2, 2, 1), sc);
        z = d.mul(0.25, sc);
    }
    // quaternion / np.linalg.norm(quaternion)
    const double unnormed[4] = {x, y, z, w};
    // The order is x, y, z, w, scalar last, which quaternion_to_matrix expects too. Normalizing
    // absorbs the small error left by a matrix that is only nearly orthogonal.
    const double n = d.norm(unnormed, 4);
    for (int i = 0; i < 4; ++i) q[i] = d.div(unnormed[i], n);
    return d.ok();
}

bool quaternion_to_matrix(Globals g, PyObject* q_in, Matrix* R) {
    PyObject* np_dict = np::genuine(g, s.array);
    if (np_dict == nullptr || !np::genuine_norm(np_dict) || !room()) return false;
    double raw[4];
    if (!fast::vector_values(q_in, 4, raw)) return false;  // q = np.array(q, dtype=float)
    Direct d;
    // An all-zero quaternion leads to 0 / 0 below. The invalid flag makes the kernel report
    // failure, and the ordinary road then handles the input.
    const double n = d.norm(raw, 4);  // q = q / np.linalg.norm(q)
    const double x = d.div(raw[0], n), y = d.div(raw[1], n), z = d.div(raw[2], n), w = d.div(raw[3], n);
    // 1 - 2 * (a ** 2 + b ** 2)
    const auto diagonal = [&](double a, double b) {
        return d.sub(1.0, d.mul(2.0, d.add(d.pow(a, 2.0), d.pow(b, 2.0))));
    };
    // 2 * (a * b - e * f) and 2 * (a * b + e * f)
    const auto off_minus = [&](double a, double b, double e, double f) {
        // With x = y = 0 and z = w = 0.7071, R[0, 1] is 2 * (0 - 0.5) = -1 and its partner
        // off_plus gives R[1, 0] = 1: a quarter turn about z.
        return d.mul(2.0, d.sub(d.mul(a, b), d.mul(e, f)));
    };
    const auto off_plus = [&](double a, double b, double e, double f) {
        return d.mul(2.0, d.add(d.mul(a, b), d.mul(e, f)));
    };
    *R = Matrix{{diagonal(y, z), off_minus(x, y, w, z), off_plus(x, z, w, y),  //
                 off_plus(x, y, w, z), diagonal(x, z), off_minus(y, z, w, x),  //
                 off_minus(x, z, w, y), off_plus(y, z, w, x), diagonal(x, y)}};
    return d.ok();
}

bool matrix_to_axis_angle(Globals g, const Matrix& R, AxisAngle* out) {
    PyObject* np_dict = np::genuine(g, s.trace, s.arccos, s.clip, s.abs, s.array, s.sin);
    double pi;
    if (np_dict == nullptr || !fast::trace_open() || !fast::clip_open() || !np::pi_value(np_dict, &pi) || !room())
        return false;
    Direct d;
    // angle = np.arccos(np.clip((trace - 1) / 2, -1, 1))
    const double half = d.div(d.sub(d.trace(R.v, kDiagonalStep), 1.0), 2.0);
    // Rounding can push the trace past 3: 3.0000000000000004 gives half = 1.0000000000000002, for
    // which arccos is NaN. Clipped to 1, the angle is 0.
    const double angle = d.call(fast::kArccos, d.clip(half, -1.0, 1.0));
    out->angle = angle;
    out->identity = Direct::lt(d.call(fast::kAbsolute, angle), 1e-10);
    // out->axis is left unfilled on this return; axis_object supplies the fixed axis, so readers
    // must test `identity` before using the field.
    if (out->identity) return d.ok();
    // A half turn takes the ordinary road.
    if (Direct::lt(d.call(fast::kAbsolute, d.sub(angle, pi)), 1e-10)) return false;
    // R minus its transpose holds 2 * sin(angle) times the axis. A quarter turn about z has R[1,
    // 0] - R[0, 1] = 1 - (-1) = 2, and dividing by 2 * 1 gives the axis (0, 0, 1). The half turn
    // must be excluded first because that divisor approaches zero there.
    const double axis[3] = {d.sub(at(R, 2, 1), at(R, 1, 2)), d.sub(at(R, 0, 2), at(R, 2, 0)),
                            d.sub(at(R, 1, 0), at(R, 0, 1))};
    const double twice_sin = d.mul(2.0, d.call(fast::kSin, angle));
    for (int i = 0; i < 3; ++i) out->axis[i] = d.div(axis[i], twice_sin);
    return d.ok();
}

bool axis_angle_to_matrix(Globals g, PyObject* axis_in, PyObject* angle_in, Matrix* R) {
    PyObject* np_dict = np::genuine(g, s.array, s.eye, s.sin, s.cos);
    if (np_dict == nullptr || !np::genuine_norm(np_dict) || !fast::eye_open() || !room()) return false;
    double raw[3], angle;
    // The angle is in radians and goes to sin and cos as it is, unlike the Euler angles, which are
    // converted from degrees.
    if (!fast::vector_values(axis_in, 3, raw) || !fast::scalar_value(angle_in, &angle, true)) return false;
    Direct d;
    const double n = d.norm(raw, 3);  // axis = axis / np.linalg.norm(axis)
    const double a0 = d.div(raw[0], n), a1 = d.div(raw[1], n), a2 = d.div(raw[2], n);
    // The cross-product matrix of the unit axis: K times a vector v is axis x v. The axis (0, 0,
    // 1) puts -1 at (0, 1) and 1 at (1, 0).
    const Matrix K = {{0.0, -a2, a1, a2, 0.0, -a0, -a1, a0, 0.0}};
    // R = np.eye(3) + np.sin(angle) * K + (1 - np.cos(angle)) * (K @ K)
    const double sn = d.call(fast::kSin, angle);
    // i % 4 == 0 picks elements 0, 4 and 8, the diagonal of np.eye(3). This sum is completed
    // before the K @ K term is added, which keeps Python's left-to-right rounding.
    for (int i = 0; i < 9; ++i) R->v[i] = d.add(i % 4 == 0 ? 1.0 : 0.0, d.mul(sn, K.v[i]));
    const double one_minus_cos = d.sub(1.0, d.call(fast::kCos, angle));
    Matrix KK;
    product(d, K, K, &KK);
    // For a quarter turn about z, K @ K has diagonal (-1, -1, 0) and the factor is 1, so the
    // diagonal of ones becomes (0, 0, 1).
    for (int i = 0; i < 9; ++i) R->v[i] = d.add(R->v[i], d.mul(one_minus_cos, KK.v[i]));
    return d.ok();
}

bool read_matrix(PyObject* R, Matrix* m) { return fast::matrix_values(R, m->v); }

py::Ref matrix_object(const Matrix& R) {
    const Py_ssize_t dims[2] = {3, 3};
    return py::Ref::steal(fast::new_array(2, dims, R.v));
}

py::Ref vector_object(const double* v, Py_ssize_t n) { return py::Ref::steal(fast::new_array(1, &n, v)); }

// Each scalar is made in its own statement and owned by a Ref at once, which fixes the order of
// creation and releases the earlier ones if a later step throws.
py::Ref euler_object(const double euler[3]) {
    py::Ref roll = py::Ref::steal(fast::new_float64(euler[0]));
    py::Ref pitch = py::Ref::steal(fast::new_float64(euler[1]));
    py::Ref yaw = py::Ref::steal(fast::new_float64(euler[2]));
    return py::tuple({roll, pitch, yaw});
}

py::Ref axis_object(const AxisAngle& a) {
    static constexpr double kIdentityAxis[3] = {1.0, 0.0, 0.0};
    return vector_object(a.identity ? kIdentityAxis : a.axis, 3);
}

// a.angle may hold a tiny nonzero value for the identity, so it is not the number returned in that
// case.
py::Ref angle_object(const AxisAngle& a) {
    // the identity's angle is the body's literal 0.0
    return a.identity ? py::Ref::borrow(k::c.f0_0) : py::Ref::steal(fast::new_float64(a.angle));
}

py::Ref axis_angle_object(const AxisAngle& a) {
    py::Ref axis = axis_object(a);
    py::Ref angle = angle_object(a);
    return py::tuple({axis, angle});
}

// `args` is indexed without a length check, so the caller must supply as many entries as the
// function at `index` takes. An index that makes no matrix returns false with R untouched.
bool to_matrix(PyObject* fn, std::size_t index, PyObject* const* args, Matrix* R) {
    if (!module::runs_body(fn, index)) return false;
    const Globals g = globals_of(fn);
    switch (index) {
        case module::kTovrelEulerToRotationMatrix:
            return euler_to_matrix(g, Convention::kTovrel, args[0], args[1], args[2], R);
        case module::kStandardEulerToRotationMatrix:
            return euler_to_matrix(g, Convention::kStandard, args[0], args[1], args[2], R);
        case module::kQuaternionToRotationMatrix: return quaternion_to_matrix(g, args[0], R);
        case module::kAxisAngleToRotationMatrix: return axis_angle_to_matrix(g, args[0], args[1], R);
        default: return false;
    }
}

bool euler_by(PyObject* fn, std::size_t index, const Matrix& R, double euler[3]) {
    if (!module::runs_body(fn, index)) return false;
    // Any index other than the tovrel one is read as the standard convention, so callers must pass
    // only the two Euler ids, as from_matrix does.
    const Convention c = index == module::kRotationMatrixToTovrelEuler ? Convention::kTovrel : Convention::kStandard;
    return matrix_to_euler(globals_of(fn), c, R, euler);
}

bool quaternion_by(PyObject* fn, const Matrix& R, double q[4]) {
    return module::runs_body(fn, module::kRotationMatrixToQuaternion) && matrix_to_quaternion(globals_of(fn), R, q);
}

bool axis_angle_by(PyObject* fn, const Matrix& R, AxisAngle* a) {
    return module::runs_body(fn, module::kRotationMatrixToAxisAngle) && matrix_to_axis_angle(globals_of(fn), R, a);
}

// Each local result is read only after its kernel returned true; on failure it may be unset or
// partly filled, and a null Ref is returned instead.
py::Ref from_matrix(PyObject* fn, std::size_t index, const Matrix& R) {
    switch (index) {
        case module::kRotationMatrixToTovrelEuler:
        case module::kRotationMatrixToStandardEuler: {
            double euler[3];
            return euler_by(fn, index, R, euler) ? euler_object(euler) : py::Ref();
        }
        case module::kRotationMatrixToQuaternion: {
            double q[4];
            return quaternion_by(fn, R, q) ? vector_object(q, 4) : py::Ref();
        }
        case module::kRotationMatrixToAxisAngle: {
            AxisAngle a;
            return axis_angle_by(fn, R, &a) ? axis_angle_object(a) : py::Ref();
        }
        default: return py::Ref();
    }
}

}  // namespace rotation::direct
