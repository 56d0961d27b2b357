// The table of every function the load sequence defines, in definition order.
#pragma once

#include "module/function.hpp"

#include <cstddef>

namespace module {

enum FunctionId : std::size_t {
    kNormalizeAngle,
    kTovrelEulerToRotationMatrix,
    kRotationMatrixToTovrelEuler,
    kStandardEulerToRotationMatrix,
    kRotationMatrixToStandardEuler,
    kRotationMatrixToQuaternion,
    kQuaternionToRotationMatrix,
    kRotationMatrixToAxisAngle,
    kAxisAngleToRotationMatrix,
    kTovrelEulerToQuaternion,
    kQuaternionToTovrelEuler,
    kTovrelEulerToAxisAngle,
    kAxisAngleToTovrelEuler,
    kStandardEulerToQuaternion,
    kQuaternionToStandardEuler,
    kStandardEulerToAxisAngle,
    kAxisAngleToStandardEuler,
    // ExtrinsicParam's methods, in class-body order
    kExtrinsicInit,
    kExtrinsicFromHomogeneousMatrix,
    kExtrinsicMatmul,
    kExtrinsicInverse,
    kExtrinsicTransformPoint,
    kExtrinsicInverseTransformPoint,
    kExtrinsicGetHomogeneousMatrix,
    kExtrinsicGetAxisAngle,
    kExtrinsicGetAxisAngleDegrees,
    kExtrinsicGetQuaternion,
    kExtrinsicGetTovrelEuler,
    kExtrinsicGetStandardEuler,
    kExtrinsicRepr,
    // CoordinateConverter's methods
    kConverterInit,
    kConverterEnhToEcef,
    kConverterEcefToEnh,
    // georeferencing, bound in the module namespace in this order
    kInterpolatePos,
    kEnhToLidar,
    kLidarToEnh,
    kFunctionCount
};

// The rotation functions, bound in the module namespace in this order.
constexpr std::size_t kRotationFirst = kNormalizeAngle;
constexpr std::size_t kRotationEnd = kAxisAngleToStandardEuler + 1;

extern const FunctionDef kFunctions[kFunctionCount];

// One class: made by calling type(name, (), namespace), the namespace
// holding __module__, __doc__, __qualname__ and the methods
// kFunctions[first, end) in order; the one at `classmethod` (if any) is
// stored wrapped by classmethod.
struct ClassDef {
    const char* name;
    const char* doc;  // the 3.13 text; 3.9 prefixes "\n" and four blanks
    std::size_t first, end;
    std::size_t classmethod;  // kFunctionCount: none
};

constexpr std::size_t kGeoreferencingFirst = kInterpolatePos;
constexpr std::size_t kGeoreferencingEnd = kLidarToEnh + 1;

extern const ClassDef kExtrinsicParam, kCoordinateConverter;

}  // namespace module
