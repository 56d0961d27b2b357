#include "module/table.hpp"

#include "rotation/rotation.hpp"

namespace module {

// name, qualified name, parameters, defaults, parameter annotations, return annotation, docstring, body
const FunctionDef kFunctions[kFunctionCount] = {
    {"normalize_angle", "normalize_angle", "angle", nullptr, "angle: float", "float",
     rotation::normalize_angle_doc, body_of<rotation::normalize_angle>()},
    {"tovrel_euler_to_rotation_matrix", "tovrel_euler_to_rotation_matrix", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "np.ndarray",
     rotation::tovrel_euler_to_rotation_matrix_doc, body_of<rotation::tovrel_euler_to_rotation_matrix>()},
    {"rotation_matrix_to_tovrel_euler", "rotation_matrix_to_tovrel_euler", "R", nullptr, "R: np.ndarray", "Tuple[float, float, float]",
     rotation::rotation_matrix_to_tovrel_euler_doc, body_of<rotation::rotation_matrix_to_tovrel_euler>()},
    {"standard_euler_to_rotation_matrix", "standard_euler_to_rotation_matrix", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "np.ndarray",
     rotation::standard_euler_to_rotation_matrix_doc, body_of<rotation::standard_euler_to_rotation_matrix>()},
    {"rotation_matrix_to_standard_euler", "rotation_matrix_to_standard_euler", "R", nullptr, "R: np.ndarray", "Tuple[float, float, float]",
     rotation::rotation_matrix_to_standard_euler_doc, body_of<rotation::rotation_matrix_to_standard_euler>()},
    {"rotation_matrix_to_quaternion", "rotation_matrix_to_quaternion", "R", nullptr, "R: np.ndarray", "np.ndarray",
     rotation::rotation_matrix_to_quaternion_doc, body_of<rotation::rotation_matrix_to_quaternion>()},
    {"quaternion_to_rotation_matrix", "quaternion_to_rotation_matrix", "q", nullptr, "q: Union[list, np.ndarray]", "np.ndarray",
     rotation::quaternion_to_rotation_matrix_doc, body_of<rotation::quaternion_to_rotation_matrix>()},
    {"rotation_matrix_to_axis_angle", "rotation_matrix_to_axis_angle", "R", nullptr, "R: np.ndarray", "Tuple[np.ndarray, float]",
     rotation::rotation_matrix_to_axis_angle_doc, body_of<rotation::rotation_matrix_to_axis_angle>()},
    {"axis_angle_to_rotation_matrix", "axis_angle_to_rotation_matrix", "axis, angle", nullptr, "axis: np.ndarray; angle: float", "np.ndarray",
     rotation::axis_angle_to_rotation_matrix_doc, body_of<rotation::axis_angle_to_rotation_matrix>()},
    {"tovrel_euler_to_quaternion", "tovrel_euler_to_quaternion", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "np.ndarray",
     rotation::tovrel_euler_to_quaternion_doc, body_of<rotation::tovrel_euler_to_quaternion>()},
    {"quaternion_to_tovrel_euler", "quaternion_to_tovrel_euler", "q", nullptr, "q: Union[list, np.ndarray]", "Tuple[float, float, float]",
     rotation::quaternion_to_tovrel_euler_doc, body_of<rotation::quaternion_to_tovrel_euler>()},
    {"tovrel_euler_to_axis_angle", "tovrel_euler_to_axis_angle", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "Tuple[np.ndarray, float]",
     rotation::tovrel_euler_to_axis_angle_doc, body_of<rotation::tovrel_euler_to_axis_angle>()},
    {"axis_angle_to_tovrel_euler", "axis_angle_to_tovrel_euler", "axis, angle", nullptr, "axis: np.ndarray; angle: float", "Tuple[float, float, float]",
     rotation::axis_angle_to_tovrel_euler_doc, body_of<rotation::axis_angle_to_tovrel_euler>()},
    {"standard_euler_to_quaternion", "standard_euler_to_quaternion", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "np.ndarray",
     rotation::standard_euler_to_quaternion_doc, body_of<rotation::standard_euler_to_quaternion>()},
    {"quaternion_to_standard_euler", "quaternion_to_standard_euler", "q", nullptr, "q: Union[list, np.ndarray]", "Tuple[float, float, float]",
     rotation::quaternion_to_standard_euler_doc, body_of<rotation::quaternion_to_standard_euler>()},
    {"standard_euler_to_axis_angle", "standard_euler_to_axis_angle", "roll, pitch, yaw", nullptr, "roll: float; pitch: float; yaw: float", "Tuple[np.ndarray, float]",
     rotation::standard_euler_to_axis_angle_doc, body_of<rotation::standard_euler_to_axis_angle>()},
    {"axis_angle_to_standard_euler", "axis_angle_to_standard_euler", "axis, angle", nullptr, "axis: np.ndarray; angle: float", "Tuple[float, float, float]",
     rotation::axis_angle_to_standard_euler_doc, body_of<rotation::axis_angle_to_standard_euler>()},
};

}  // namespace module
