// The two Euler conventions, roll/pitch/yaw in degrees:
//   tovrel:   R = Rx(-roll) @ Ry(-pitch) @ Rz(-yaw)
//   standard: R = Rz(yaw) @ Ry(pitch) @ Rx(roll)   (ZYX)
#include "np/np.hpp"
#include "rotation/constants.hpp"
#include "rotation/direct.hpp"
#include "rotation/rotation.hpp"

namespace rotation {

using k::at;
using k::c;
using k::square;
namespace names = module::names;

namespace {

enum class Axis { X, Y, Z };

// The elementary rotation about `axis` by `rad` radians:
//   Rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
//   Ry = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
//   Rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
// np.array is fetched first, then the elements row by row.  (Arguments of
// one C++ call are evaluated in no fixed order, so every step that must come
// before another is a statement of its own.)
Ref elementary(Globals g, Axis axis, Handle rad) {
    np::Routine array = np::array(g);
    const auto cos = [&] { return np::cos(g)(rad); };
    const auto sin = [&] { return np::sin(g)(rad); };
    const auto neg_sin = [&] { return py::neg(np::sin(g)(rad)); };
    Handle zero = c.int0, one = c.int1;
    Ref rows;
    switch (axis) {
        case Axis::X: {
            Ref r0 = py::list({one, zero, zero});
            Ref c1 = cos(), s1 = neg_sin();
            Ref r1 = py::list({zero, c1, s1});
            Ref s2 = sin(), c2 = cos();
            Ref r2 = py::list({zero, s2, c2});
            rows = py::list({r0, r1, r2});
            break;
        }
        case Axis::Y: {
            Ref c0 = cos(), s0 = sin();
            Ref r0 = py::list({c0, zero, s0});
            Ref r1 = py::list({zero, one, zero});
            Ref s2 = neg_sin(), c2 = cos();
            Ref r2 = py::list({s2, zero, c2});
            rows = py::list({r0, r1, r2});
            break;
        }
        case Axis::Z: {
            Ref c0 = cos(), s0 = neg_sin();
            Ref r0 = py::list({c0, s0, zero});
            Ref s1 = sin(), c1 = cos();
            Ref r1 = py::list({s1, c1, zero});
            Ref r2 = py::list({zero, zero, one});
            rows = py::list({r0, r1, r2});
            break;
        }
    }
    return array(rows);
}

struct Elementary {
    Ref Rx, Ry, Rz;
};

// roll_rad = np.deg2rad(roll); pitch_rad = ...; yaw_rad = ...
// Rx, Ry, Rz built from them in this order.
Elementary elementary_from_degrees(Globals g, Handle roll, Handle pitch, Handle yaw) {
    Ref roll_rad = np::deg2rad(g)(roll);
    Ref pitch_rad = np::deg2rad(g)(pitch);
    Ref yaw_rad = np::deg2rad(g)(yaw);
    Ref Rx = elementary(g, Axis::X, roll_rad);
    Ref Ry = elementary(g, Axis::Y, pitch_rad);
    Ref Rz = elementary(g, Axis::Z, yaw_rad);
    return {std::move(Rx), std::move(Ry), std::move(Rz)};
}

// normalize_angle(angle), looked up at this call
Ref fold(Globals g, Handle angle) { return py::call(names::normalize_angle.require(g), angle); }

}  // namespace

Ref tovrel_euler_to_rotation_matrix(Globals g, Handle roll, Handle pitch, Handle yaw) {
    direct::Matrix m;
    if (direct::open(g) && direct::euler_to_matrix(g, direct::Convention::kTovrel, roll.get(), pitch.get(), yaw.get(), &m))
        return direct::matrix_object(m);
    Ref neg_roll = py::neg(roll);    // roll = -roll
    Ref neg_pitch = py::neg(pitch);  // pitch = -pitch
    Ref neg_yaw = py::neg(yaw);      // yaw = -yaw
    Elementary e = elementary_from_degrees(g, neg_roll, neg_pitch, neg_yaw);
    return py::matmul(py::matmul(e.Rx, e.Ry), e.Rz);  // R = (Rx @ Ry) @ Rz
}

Ref rotation_matrix_to_tovrel_euler(Globals g, Handle R) {
    {
        direct::Matrix m;
        double euler[3];
        if (direct::open(g) && direct::read_matrix(R.get(), &m) && direct::matrix_to_euler(g, direct::Convention::kTovrel, m, euler))
            return direct::euler_object(euler);
    }
    // sy = np.sqrt(R[0, 0] ** 2 + R[0, 1] ** 2)
    np::Routine sqrt = np::sqrt(g);
    Ref r00_sq = square(at(R, 0, 0));
    Ref r01_sq = square(at(R, 0, 1));
    Ref sy = sqrt(py::add(r00_sq, r01_sq));
    // singular = sy < 1e-06
    Ref singular = Ref::steal(PyObject_RichCompare(sy.get(), c.f1e_6, Py_LT));
    Ref roll, pitch, yaw;
    if (!py::truth(singular)) {
        {  // roll = np.arctan2(-R[1, 2], R[2, 2])
            np::Routine arctan2 = np::arctan2(g);
            Ref y = py::neg(at(R, 1, 2));
            roll = arctan2(y, at(R, 2, 2));
        }
        {  // pitch = np.arctan2(R[0, 2], sy)
            np::Routine arctan2 = np::arctan2(g);
            pitch = arctan2(at(R, 0, 2), sy);
        }
        {  // yaw = np.arctan2(-R[0, 1], R[0, 0])
            np::Routine arctan2 = np::arctan2(g);
            Ref y = py::neg(at(R, 0, 1));
            yaw = arctan2(y, at(R, 0, 0));
        }
    } else {
        {  // roll = np.arctan2(R[2, 1], R[1, 1])
            np::Routine arctan2 = np::arctan2(g);
            Ref y = at(R, 2, 1);
            roll = arctan2(y, at(R, 1, 1));
        }
        {  // pitch = np.arctan2(R[0, 2], sy)
            np::Routine arctan2 = np::arctan2(g);
            pitch = arctan2(at(R, 0, 2), sy);
        }
        yaw = Ref::borrow(c.int0);  // yaw = 0
    }
    Ref roll_deg = np::rad2deg(g)(roll);
    Ref pitch_deg = np::rad2deg(g)(pitch);
    Ref yaw_deg = np::rad2deg(g)(yaw);
    roll_deg = py::neg(roll_deg);  // roll_deg = -roll_deg
    pitch_deg = py::neg(pitch_deg);
    yaw_deg = py::neg(yaw_deg);
    roll_deg = fold(g, roll_deg);  // roll_deg = normalize_angle(roll_deg)
    pitch_deg = fold(g, pitch_deg);
    yaw_deg = fold(g, yaw_deg);
    return py::tuple({roll_deg, pitch_deg, yaw_deg});
}

Ref standard_euler_to_rotation_matrix(Globals g, Handle roll, Handle pitch, Handle yaw) {
    direct::Matrix m;
    if (direct::open(g) && direct::euler_to_matrix(g, direct::Convention::kStandard, roll.get(), pitch.get(), yaw.get(), &m))
        return direct::matrix_object(m);
    Elementary e = elementary_from_degrees(g, roll, pitch, yaw);
    return py::matmul(py::matmul(e.Rz, e.Ry), e.Rx);  // R = (Rz @ Ry) @ Rx
}

Ref rotation_matrix_to_standard_euler(Globals g, Handle R) {
    {
        direct::Matrix m;
        double euler[3];
        if (direct::open(g) && direct::read_matrix(R.get(), &m) && direct::matrix_to_euler(g, direct::Convention::kStandard, m, euler))
            return direct::euler_object(euler);
    }
    Ref sin_pitch = py::neg(at(R, 2, 0));  // sin_pitch = -R[2, 0]
    // cos_pitch = np.sqrt(R[0, 0] ** 2 + R[1, 0] ** 2)
    np::Routine sqrt = np::sqrt(g);
    Ref r00_sq = square(at(R, 0, 0));
    Ref r10_sq = square(at(R, 1, 0));
    Ref cos_pitch = sqrt(py::add(r00_sq, r10_sq));
    Ref roll, pitch, yaw;
    if (py::compare(cos_pitch, c.f1e_6, Py_LT)) {  // if cos_pitch < 1e-06:
        {
            np::Routine arctan2 = np::arctan2(g);
            pitch = arctan2(sin_pitch, cos_pitch);
        }
        // Whichever way the pitch points, the yaw that reproduces the
        // matrix is arctan2(-R[0, 1], R[1, 1]): with roll 0 it carries the
        // whole turn about the vertical.
        (void)py::compare(sin_pitch, c.int0, Py_GT);  // if sin_pitch > 0: ... else: ...
        {
            np::Routine arctan2 = np::arctan2(g);
            Ref y = py::neg(at(R, 0, 1));
            yaw = arctan2(y, at(R, 1, 1));
        }
        roll = Ref::borrow(c.int0);  // roll = 0
    } else {
        {
            np::Routine arctan2 = np::arctan2(g);
            pitch = arctan2(sin_pitch, cos_pitch);
        }
        {  // roll = np.arctan2(R[2, 1], R[2, 2])
            np::Routine arctan2 = np::arctan2(g);
            Ref y = at(R, 2, 1);
            roll = arctan2(y, at(R, 2, 2));
        }
        {  // yaw = np.arctan2(R[1, 0], R[0, 0])
            np::Routine arctan2 = np::arctan2(g);
            Ref y = at(R, 1, 0);
            yaw = arctan2(y, at(R, 0, 0));
        }
    }
    // x_deg = normalize_angle(np.rad2deg(x)) for roll, pitch, yaw in turn
    Ref roll_deg, pitch_deg, yaw_deg;
    {
        Ref f = names::normalize_angle.require(g);
        roll_deg = py::call(f, np::rad2deg(g)(roll));
    }
    {
        Ref f = names::normalize_angle.require(g);
        pitch_deg = py::call(f, np::rad2deg(g)(pitch));
    }
    {
        Ref f = names::normalize_angle.require(g);
        yaw_deg = py::call(f, np::rad2deg(g)(yaw));
    }
    return py::tuple({roll_deg, pitch_deg, yaw_deg});
}

}  // namespace rotation
