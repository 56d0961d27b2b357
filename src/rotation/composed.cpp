// The eight conversions that go by way of a rotation matrix:
//   R = <first>(*args)       # looked up now
//   return <second>(R)       # looked up only after the first returned
#include "rotation/rotation.hpp"

#include "py/ops.hpp"

namespace rotation {

namespace names = module::names;

namespace {

template <typename... A>
Ref by_way_of_matrix(Globals g, module::CachedName& first, module::CachedName& second, A... args) {
    Ref R;
    {
        Ref to_matrix = first.require(g);
        R = py::call(to_matrix, args...);
    }
    Ref from_matrix = second.require(g);
    return py::call(from_matrix, R);
}

}  // namespace

Ref tovrel_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::tovrel_euler_to_rotation_matrix, names::rotation_matrix_to_quaternion, roll,
                            pitch, yaw);
}

Ref quaternion_to_tovrel_euler(Globals g, Handle q) {
    return by_way_of_matrix(g, names::quaternion_to_rotation_matrix, names::rotation_matrix_to_tovrel_euler, q);
}

Ref tovrel_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::tovrel_euler_to_rotation_matrix, names::rotation_matrix_to_axis_angle, roll,
                            pitch, yaw);
}

Ref axis_angle_to_tovrel_euler(Globals g, Handle axis, Handle angle) {
    return by_way_of_matrix(g, names::axis_angle_to_rotation_matrix, names::rotation_matrix_to_tovrel_euler, axis,
                            angle);
}

Ref standard_euler_to_quaternion(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::standard_euler_to_rotation_matrix, names::rotation_matrix_to_quaternion, roll,
                            pitch, yaw);
}

Ref quaternion_to_standard_euler(Globals g, Handle q) {
    return by_way_of_matrix(g, names::quaternion_to_rotation_matrix, names::rotation_matrix_to_standard_euler, q);
}

Ref standard_euler_to_axis_angle(Globals g, Handle roll, Handle pitch, Handle yaw) {
    return by_way_of_matrix(g, names::standard_euler_to_rotation_matrix, names::rotation_matrix_to_axis_angle, roll,
                            pitch, yaw);
}

Ref axis_angle_to_standard_euler(Globals g, Handle axis, Handle angle) {
    return by_way_of_matrix(g, names::axis_angle_to_rotation_matrix, names::rotation_matrix_to_standard_euler, axis,
                            angle);
}

}  // namespace rotation
