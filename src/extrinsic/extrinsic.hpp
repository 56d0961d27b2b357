// The ExtrinsicParam class's method bodies and docstrings, and the spreading
// of an Euler triple into three positional arguments.
#pragma once

#include "module/lookup.hpp"

namespace extrinsic {

using module::Globals;
using py::Handle;
using py::Ref;

// func(*obj), as the interpreter spreads a star argument: a tuple as it is,
// anything with __iter__ or __getitem__ through tuple(obj), anything else
// TypeError "<module>.<qualname>() argument after * must be an iterable,
// not <type name>".
Ref star_argument_call(Handle func, Handle obj);

Ref init(Globals g, Handle self, Handle euler, Handle translation, Handle rotation_matrix, Handle axis_angle,
         Handle quaternion, Handle euler_type);
Ref from_homogeneous_matrix(Globals g, Handle cls, Handle T);
Ref matmul(Globals g, Handle self, Handle other);
Ref inverse(Globals g, Handle self);
Ref transform_point(Globals g, Handle self, Handle point);
Ref inverse_transform_point(Globals g, Handle self, Handle point);
Ref get_homogeneous_matrix(Globals g, Handle self);
Ref get_axis_angle(Globals g, Handle self);
Ref get_axis_angle_degrees(Globals g, Handle self);
Ref get_quaternion(Globals g, Handle self);
Ref get_tovrel_euler(Globals g, Handle self);
Ref get_standard_euler(Globals g, Handle self);
Ref repr(Globals g, Handle self);

// The interned attribute names and literal constants; made once by the
// first load.
void init_constants();

extern const char class_doc[], init_doc[], from_homogeneous_matrix_doc[], matmul_doc[], inverse_doc[],
    transform_point_doc[], inverse_transform_point_doc[], get_homogeneous_matrix_doc[], get_axis_angle_doc[],
    get_axis_angle_degrees_doc[], get_quaternion_doc[], get_tovrel_euler_doc[], get_standard_euler_doc[], repr_doc[];

}  // namespace extrinsic
