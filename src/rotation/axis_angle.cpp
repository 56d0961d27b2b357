// Rotation matrices to and from axis-angle pairs (angle in radians).
#include "np/np.hpp"
#include "rotation/constants.hpp"
#include "rotation/direct.hpp"
#include "rotation/rotation.hpp"

namespace rotation {

using k::at;
using k::c;
using k::diff;

namespace {

// axis[i] (an integer index)
Ref item(Handle v, int i) {
    PyObject* index[3] = {c.int0, c.int1, c.int2};
    return py::getitem(v, index[i]);
}

// R[i, j] / (2 * axis[d])
Ref over_twice(Handle R, int i, int j, Handle axis, int d) {
    Ref r = at(R, i, j);
    return py::truediv(r, py::mul(c.int2, item(axis, d)));
}

}  // namespace

Ref rotation_matrix_to_axis_angle(Globals g, Handle R) {
    {
        direct::Matrix m;
        direct::AxisAngle a;
        if (direct::open(g) && direct::read_matrix(R.get(), &m) && direct::matrix_to_axis_angle(g, m, &a))
            return direct::axis_angle_object(a);
    }
    Ref trace = np::trace(g)(R);  // trace = np.trace(R)
    Ref angle;
    {  // angle = np.arccos(np.clip((trace - 1) / 2, -1, 1))
        np::Routine arccos = np::arccos(g);
        np::Routine clip = np::clip(g);
        Ref half = py::truediv(py::sub(trace, c.int1), c.int2);
        angle = arccos(clip(half, c.int_m1, c.int1));
    }
    {  // if np.abs(angle) < 1e-10: return np.array([1.0, 0.0, 0.0]), 0.0
        Ref magnitude = np::abs(g)(angle);
        if (py::compare(magnitude, c.f1e_10, Py_LT)) {
            Ref axis = np::array(g)(py::list({c.f1_0, c.f0_0, c.f0_0}));
            return py::tuple({axis, c.f0_0});
        }
    }
    {  // if np.abs(angle - np.pi) < 1e-10:  (a half turn)
        np::Routine abs = np::abs(g);
        Ref off = py::sub(angle, np::pi(g));
        if (py::compare(abs(off), c.f1e_10, Py_LT)) {
            Ref diag = np::diag(g)(R);          // diag = np.diag(R)
            Ref k = np::argmax(g)(diag);        // k = np.argmax(diag)
            Ref axis = np::zeros(g)(c.int3);    // axis = np.zeros(3)
            {                                   // axis[k] = np.sqrt((R[k, k] + 1) / 2)
                np::Routine sqrt = np::sqrt(g);
                Ref kk = py::tuple({k, k});
                Ref t = py::truediv(py::add(py::getitem(R, kk), c.int1), c.int2);
                Ref value = sqrt(t);
                py::setitem(axis, k, value);
            }
            if (py::compare(k, c.int0, Py_EQ)) {
                Ref a1 = over_twice(R, 0, 1, axis, 0);  // axis[1] = R[0, 1] / (2 * axis[0])
                py::setitem(axis, c.int1, a1);
                Ref a2 = over_twice(R, 0, 2, axis, 0);  // axis[2] = R[0, 2] / (2 * axis[0])
                py::setitem(axis, c.int2, a2);
            } else if (py::compare(k, c.int1, Py_EQ)) {
                Ref a0 = over_twice(R, 1, 0, axis, 1);  // axis[0] = R[1, 0] / (2 * axis[1])
                py::setitem(axis, c.int0, a0);
                Ref a2 = over_twice(R, 1, 2, axis, 1);  // axis[2] = R[1, 2] / (2 * axis[1])
                py::setitem(axis, c.int2, a2);
            } else {
                Ref a0 = over_twice(R, 2, 0, axis, 2);  // axis[0] = R[2, 0] / (2 * axis[2])
                py::setitem(axis, c.int0, a0);
                Ref a1 = over_twice(R, 2, 1, axis, 2);  // axis[1] = R[2, 1] / (2 * axis[2])
                py::setitem(axis, c.int1, a1);
            }
            return py::tuple({axis, angle});
        }
    }
    // axis = np.array([R[2, 1] - R[1, 2], R[0, 2] - R[2, 0], R[1, 0] - R[0, 1]])
    np::Routine array = np::array(g);
    Ref d0 = diff(R, 2, 1, 1, 2), d1 = diff(R, 0, 2, 2, 0), d2 = diff(R, 1, 0, 0, 1);
    Ref axis = array(py::list({d0, d1, d2}));
    // axis = axis / (2 * np.sin(angle))
    axis = py::truediv(axis, py::mul(c.int2, np::sin(g)(angle)));
    return py::tuple({axis, angle});
}

Ref axis_angle_to_rotation_matrix(Globals g, Handle axis_in, Handle angle) {
    {
        direct::Matrix m;
        if (direct::open(g) && direct::axis_angle_to_matrix(g, axis_in.get(), angle.get(), &m)) return direct::matrix_object(m);
    }
    Ref axis = np::array_of_float(g)(axis_in);  // axis = np.array(axis, dtype=float)
    {
        np::Routine norm = np::linalg_norm(g);
        axis = py::truediv(axis, norm(axis));  // axis = axis / np.linalg.norm(axis)
    }
    // K = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    np::Routine array = np::array(g);
    Handle zero = c.int0;
    Ref k01 = py::neg(item(axis, 2)), k02 = item(axis, 1);
    Ref k10 = item(axis, 2), k12 = py::neg(item(axis, 0));
    Ref k20 = py::neg(item(axis, 1)), k21 = item(axis, 0);
    Ref K = array(py::list({py::list({zero, k01, k02}), py::list({k10, zero, k12}), py::list({k20, k21, zero})}));
    // R = np.eye(3) + np.sin(angle) * K + (1 - np.cos(angle)) * (K @ K)
    Ref R = np::eye(g)(c.int3);
    R = py::add(R, py::mul(np::sin(g)(angle), K));
    Ref one_minus_cos = py::sub(c.int1, np::cos(g)(angle));
    R = py::add(R, py::mul(one_minus_cos, py::matmul(K, K)));
    return R;
}

}  // namespace rotation
