#include "module/table.hpp"

#include "rotation/rotation.hpp"

namespace module {

const FunctionDef kFunctions[kFunctionCount] = {
    {"normalize_angle", "normalize_angle", "angle", nullptr, "angle: float", "float", rotation::normalize_angle_doc,
     body_of<rotation::normalize_angle>()},
};

}  // namespace module
