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
    kFunctionCount
};

// The rotation functions, bound in the module namespace in this order.
constexpr std::size_t kRotationFirst = kNormalizeAngle;
constexpr std::size_t kRotationEnd = kAxisAngleToStandardEuler + 1;

extern const FunctionDef kFunctions[kFunctionCount];

}  // namespace module
