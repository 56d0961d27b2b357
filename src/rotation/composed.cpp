// The eight conversions that go by way of a rotation matrix:
//   R = <first>(*args)       # looked up now
//   return <second>(R)       # looked up only after the first returned
// When a function looked up is the module's own, its body is run on the
// direct road in place of the call where it applies, and the matrix between
// the two then never becomes an object unless the second needs one.
#include "rotation/rotation.hpp"

#include "module/table.hpp"
#include "py/ops.hpp"
#include "rotation/direct.hpp"

namespace rotation {

namespace names = module::names;
using module::FunctionId;

namespace {

// Runs two rotation functions in a row, with the matrix between them held as doubles in m or,
// after an ordinary call, as the object R. first_id and second_id must denote the same functions
// as first and second, because the functions found are tested against them and they pick the
// kernel.
template <typename... A>
Ref by_way_of_matrix(Globals g, module::CachedName& first, FunctionId first_id, module::CachedName& second,
                     FunctionId second_id, A... args) {
    Ref R;
    direct::Matrix m;
    bool have_m;
    {
        // The function found here is both tested for the direct road and called if that road
        // fails, so its name is looked up once. The block ends before the second lookup, which
        // drops this reference first.
        Ref to_matrix = first.require(g);
        // These are borrowed pointers in parameter order. direct::to_matrix indexes them without a
        // count, so args must match what first_id takes.
        PyObject* const argv[] = {args.get()...};
        have_m = direct::open(g) && direct::to_matrix(to_matrix.get(), first_id, argv, &m);
        if (!have_m) R = py::call(to_matrix, args...);
    }
    Ref from_matrix = second.require(g);
    if (have_m) {
        // A null result means that the direct road does not apply. The matrix then becomes an
        // object for the ordinary call, and the first conversion is not run again.
        if (Ref r = direct::from_matrix(from_matrix.get(), second_id, m)) return r;
        R = direct::matrix_object(m);
    }
    return py::call(from_matrix, R);
}

}  // namespace

// Three zero angles give the identity matrix and so the quaternion [0, 0, 0, 1].
Ref tovrel_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::tovrel_euler_to_rotation_matrix, module::kTovrelEulerToRotationMatrix,
                            names::rotation_matrix_to_quaternion, module::kRotationMatrixToQuaternion, roll, pitch,
                            yaw);
}

Ref quaternion_to_tovrel_euler(Globals g, Handle q) {
    return by_way_of_matrix(g, names::quaternion_to_rotation_matrix, module::kQuaternionToRotationMatrix,
                            names::rotation_matrix_to_tovrel_euler, module::kRotationMatrixToTovrelEuler, q);
}

Ref tovrel_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::tovrel_euler_to_rotation_matrix, module::kTovrelEulerToRotationMatrix,
                            names::rotation_matrix_to_axis_angle, module::kRotationMatrixToAxisAngle, roll, pitch,
                            yaw);
}

// A turn of pi/2 about [0, 0, 1] has R[0, 1] = -1, so the tovrel yaw comes out as -90 degrees.
Ref axis_angle_to_tovrel_euler(Globals g, Handle axis, Handle angle) {
    return by_way_of_matrix(g, names::axis_angle_to_rotation_matrix, module::kAxisAngleToRotationMatrix,
                            names::rotation_matrix_to_tovrel_euler, module::kRotationMatrixToTovrelEuler, axis,
                            angle);
}

Ref standard_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::standard_euler_to_rotation_matrix, module::kStandardEulerToRotationMatrix,
                            names::rotation_matrix_to_quaternion, module::kRotationMatrixToQuaternion, roll, pitch,
                            yaw);
}

Ref quaternion_to_standard_euler(Globals g, Handle q) {
    return by_way_of_matrix(g, names::quaternion_to_rotation_matrix, module::kQuaternionToRotationMatrix,
                            names::rotation_matrix_to_standard_euler, module::kRotationMatrixToStandardEuler, q);
}

// A yaw of 180 gives a trace of -1 and an angle of pi, which the direct kernel refuses, so that
// call goes on through matrix_object and py::call.
Ref standard_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::standard_euler_to_rotation_matrix, module::kStandardEulerToRotationMatrix,
                            names::rotation_matrix_to_axis_angle, module::kRotationMatrixToAxisAngle, roll, pitch,
                            yaw);
}

// A turn of pi/2 about [0, 0, 1] has R[1, 0] = 1 and gives a yaw of +90, the opposite sign from
// tovrel.
Ref axis_angle_to_standard_euler(Globals g, Handle axis, Handle angle) {
    return by_way_of_matrix(g, names::axis_angle_to_rotation_matrix, module::kAxisAngleToRotationMatrix,
                            names::rotation_matrix_to_standard_euler, module::kRotationMatrixToStandardEuler, axis,
                            angle);
}

}  // namespace rotation
