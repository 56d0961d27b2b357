// Rotation matrices to and from quaternions [x, y, z, w] (scalar last).
#include "np/np.hpp"
#include "rotation/constants.hpp"
#include "rotation/direct.hpp"
#include "rotation/rotation.hpp"

namespace rotation {

using k::at;
using k::c;
using k::diff;
using k::square;

namespace {

// R[i, j] + R[k, l], reading R[i, j] first
Ref sum(Handle R, int i, int j, int k, int l) {
    Ref a = at(R, i, j);
    Ref b = at(R, k, l);
    return py::add(a, b);
}
// R[i, j] > R[k, l]
bool greater(Handle R, int i, int j, int k, int l) {
    Ref a = at(R, i, j);
    Ref b = at(R, k, l);
    return py::compare(a, b, Py_GT);
}

// s = 2.0 * np.sqrt(1.0 + R[d, d] - R[e, e] - R[f, f])
Ref diagonal_scale(Globals g, Handle R, int d, int e, int f) {
    np::Routine sqrt = np::sqrt(g);
    Ref t = py::add(c.f1_0, at(R, d, d));
    t = py::sub(t, at(R, e, e));
    t = py::sub(t, at(R, f, f));
    return py::mul(c.f2_0, sqrt(t));
}

}  // namespace

Ref rotation_matrix_to_quaternion(Globals g, Handle R) {
    {
        direct::Matrix m;
        double q[4];
        if (direct::open(g) && direct::read_matrix(R.get(), &m) && direct::matrix_to_quaternion(g, m, q))
            return direct::vector_object(q, 4);
    }
    Ref trace = np::trace(g)(R);  // trace = np.trace(R)
    Ref s, w, x, y, z;
    if (py::compare(trace, c.int0, Py_GT)) {  // if trace > 0:
        np::Routine sqrt = np::sqrt(g);
        s = py::truediv(c.f0_5, sqrt(py::add(trace, c.f1_0)));  // s = 0.5 / np.sqrt(trace + 1.0)
        w = py::truediv(c.f0_25, s);                            // w = 0.25 / s
        x = py::mul(diff(R, 2, 1, 1, 2), s);                    // x = (R[2, 1] - R[1, 2]) * s
        y = py::mul(diff(R, 0, 2, 2, 0), s);                    // y = (R[0, 2] - R[2, 0]) * s
        z = py::mul(diff(R, 1, 0, 0, 1), s);                    // z = (R[1, 0] - R[0, 1]) * s
    } else if (greater(R, 0, 0, 1, 1) && greater(R, 0, 0, 2, 2)) {  // elif R[0, 0] > R[1, 1] and R[0, 0] > R[2, 2]:
        s = diagonal_scale(g, R, 0, 1, 2);
        w = py::truediv(diff(R, 2, 1, 1, 2), s);  // w = (R[2, 1] - R[1, 2]) / s
        x = py::mul(c.f0_25, s);                  // x = 0.25 * s
        y = py::truediv(sum(R, 0, 1, 1, 0), s);   // y = (R[0, 1] + R[1, 0]) / s
        z = py::truediv(sum(R, 0, 2, 2, 0), s);   // z = (R[0, 2] + R[2, 0]) / s
    } else if (greater(R, 1, 1, 2, 2)) {          // elif R[1, 1] > R[2, 2]:
        s = diagonal_scale(g, R, 1, 0, 2);
        w = py::truediv(diff(R, 0, 2, 2, 0), s);  // w = (R[0, 2] - R[2, 0]) / s
        x = py::truediv(sum(R, 0, 1, 1, 0), s);   // x = (R[0, 1] + R[1, 0]) / s
        y = py::mul(c.f0_25, s);                  // y = 0.25 * s
        z = py::truediv(sum(R, 1, 2, 2, 1), s);   // z = (R[1, 2] + R[2, 1]) / s
    } else {
        s = diagonal_scale(g, R, 2, 0, 1);
        w = py::truediv(diff(R, 1, 0, 0, 1), s);  // w = (R[1, 0] - R[0, 1]) / s
        x = py::truediv(sum(R, 0, 2, 2, 0), s);   // x = (R[0, 2] + R[2, 0]) / s
        y = py::truediv(sum(R, 1, 2, 2, 1), s);   // y = (R[1, 2] + R[2, 1]) / s
        z = py::mul(c.f0_25, s);                  // z = 0.25 * s
    }
    Ref quaternion = np::array(g)(py::list({x, y, z, w}));  // quaternion = np.array([x, y, z, w])
    np::Routine norm = np::linalg_norm(g);
    return py::truediv(quaternion, norm(quaternion));  // return quaternion / np.linalg.norm(quaternion)
}

Ref quaternion_to_rotation_matrix(Globals g, Handle q_in) {
    {
        direct::Matrix m;
        if (direct::open(g) && direct::quaternion_to_matrix(g, q_in.get(), &m)) return direct::matrix_object(m);
    }
    Ref q = np::array_of_float(g)(q_in);  // q = np.array(q, dtype=float)
    {
        np::Routine norm = np::linalg_norm(g);
        q = py::truediv(q, norm(q));  // q = q / np.linalg.norm(q)
    }
    Ref xyzw[4];
    py::unpack(q, xyzw, 4);  // x, y, z, w = q
    Handle x = xyzw[0], y = xyzw[1], z = xyzw[2], w = xyzw[3];
    np::Routine array = np::array(g);
    // 1 - 2 * (a ** 2 + b ** 2)
    const auto diagonal = [](Handle a, Handle b) {
        Ref a2 = square(a);
        Ref b2 = square(b);
        return py::sub(c.int1, py::mul(c.int2, py::add(a2, b2)));
    };
    // 2 * (a * b - c * d) and 2 * (a * b + c * d)
    const auto off_minus = [](Handle a, Handle b, Handle e, Handle f) {
        Ref ab = py::mul(a, b);
        Ref ef = py::mul(e, f);
        return py::mul(c.int2, py::sub(ab, ef));
    };
    const auto off_plus = [](Handle a, Handle b, Handle e, Handle f) {
        Ref ab = py::mul(a, b);
        Ref ef = py::mul(e, f);
        return py::mul(c.int2, py::add(ab, ef));
    };
    Ref m00 = diagonal(y, z), m01 = off_minus(x, y, w, z), m02 = off_plus(x, z, w, y);
    Ref m10 = off_plus(x, y, w, z), m11 = diagonal(x, z), m12 = off_minus(y, z, w, x);
    Ref m20 = off_minus(x, z, w, y), m21 = off_plus(y, z, w, x), m22 = diagonal(x, y);
    Ref rows = py::list({py::list({m00, m01, m02}), py::list({m10, m11, m12}), py::list({m20, m21, m22})});
    return array(rows);
}

}  // namespace rotation
