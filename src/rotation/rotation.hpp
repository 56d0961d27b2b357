// The rotation functions' bodies and docstrings.
#pragma once

#include "module/lookup.hpp"

namespace rotation {

using module::Globals;
using py::Handle;
using py::Ref;

// An angle already in range comes back as the same object, and a writable one-element float64
// array is folded in place and returned, so the caller's array changes. Both ends are kept: 540
// gives 180, -540 gives -180, and 181 gives -179.
Ref normalize_angle(Globals g, Handle angle);
// The value normalize_angle gives for a float or float64 angle `v`.
double fold_degrees(double v);
Ref tovrel_euler_to_rotation_matrix(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref rotation_matrix_to_tovrel_euler(Globals g, Handle R);
Ref standard_euler_to_rotation_matrix(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref rotation_matrix_to_standard_euler(Globals g, Handle R);
// With a trace of zero or less, the largest diagonal entry picks the formula, which keeps the
// divisor s well above zero for a rotation matrix: diag(-1, -1, 1) gives s = 4, z = 1, w = 0. The
// sign is not normalized, so w can be negative.
Ref rotation_matrix_to_quaternion(Globals g, Handle R);
// q need not have unit length, since it is divided by its norm first: [0, 0, 0, 2] gives the
// identity.
Ref quaternion_to_rotation_matrix(Globals g, Handle q);
Ref rotation_matrix_to_axis_angle(Globals g, Handle R);
Ref axis_angle_to_rotation_matrix(Globals g, Handle axis, Handle angle);
Ref tovrel_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref quaternion_to_tovrel_euler(Globals g, Handle q);
Ref tovrel_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref axis_angle_to_tovrel_euler(Globals g, Handle axis, Handle angle);
Ref standard_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref quaternion_to_standard_euler(Globals g, Handle q);
Ref standard_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw);
Ref axis_angle_to_standard_euler(Globals g, Handle axis, Handle angle);

// Without extern, these namespace-scope const arrays would have internal linkage and need an
// initializer here.
extern const char normalize_angle_doc[], tovrel_euler_to_rotation_matrix_doc[], rotation_matrix_to_tovrel_euler_doc[],
    standard_euler_to_rotation_matrix_doc[], rotation_matrix_to_standard_euler_doc[],
    rotation_matrix_to_quaternion_doc[], quaternion_to_rotation_matrix_doc[], rotation_matrix_to_axis_angle_doc[],
    axis_angle_to_rotation_matrix_doc[], tovrel_euler_to_quaternion_doc[], quaternion_to_tovrel_euler_doc[],
    tovrel_euler_to_axis_angle_doc[], axis_angle_to_tovrel_euler_doc[], standard_euler_to_quaternion_doc[],
    quaternion_to_standard_euler_doc[], standard_euler_to_axis_angle_doc[], axis_angle_to_standard_euler_doc[];

}  // namespace rotation
