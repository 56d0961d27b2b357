/*
 * Describes each Python-visible function and method as one constant row pairing its signature
 * texts and docstring with the C++ body that runs it, then marks which runs of rows form the two
 * classes. FunctionId values index the rows, so row order must follow that enum exactly. The rows
 * are constexpr so that the check at the end can compare every parameter list with its body's
 * arity during compilation. That check does not see order: two swapped rows still compile, and
 * their ids then select the wrong functions. Parameter annotations are separated by semicolons
 * because types such as Tuple[np.ndarray, float] contain commas.
 */
#include "module/table.hpp"

#include "extrinsic/extrinsic.hpp"
#include "geodetic/geodetic.hpp"
#include "rotation/rotation.hpp"

namespace module {

// name, qualified name, parameters, defaults, parameter annotations, return annotation, docstring, body
constexpr FunctionDef kFunctions[kFunctionCount] = {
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

    {"__init__", "ExtrinsicParam.__init__", "self, euler, translation, rotation_matrix, axis_angle, quaternion, euler_type",
     "None, None, None, None, None, 'tovrel'",
     "euler: Optional[Union[list, np.ndarray]]; translation: Optional[Union[list, np.ndarray]]; "
     "rotation_matrix: Optional[np.ndarray]; axis_angle: Optional[Tuple[np.ndarray, float]]; "
     "quaternion: Optional[Union[list, np.ndarray]]; euler_type: str", nullptr,
     extrinsic::init_doc, body_of<extrinsic::init>()},
    {"from_homogeneous_matrix", "ExtrinsicParam.from_homogeneous_matrix", "cls, T", nullptr, "T: np.ndarray", "'ExtrinsicParam'",
     extrinsic::from_homogeneous_matrix_doc, body_of<extrinsic::from_homogeneous_matrix>()},
    {"__matmul__", "ExtrinsicParam.__matmul__", "self, other", nullptr, "other: 'ExtrinsicParam'", "'ExtrinsicParam'",
     extrinsic::matmul_doc, body_of<extrinsic::matmul>()},
    {"inverse", "ExtrinsicParam.inverse", "self", nullptr, nullptr, "'ExtrinsicParam'",
     extrinsic::inverse_doc, body_of<extrinsic::inverse>()},
    {"transform_point", "ExtrinsicParam.transform_point", "self, point", nullptr, "point: Union[list, np.ndarray]", "np.ndarray",
     extrinsic::transform_point_doc, body_of<extrinsic::transform_point>()},
    {"inverse_transform_point", "ExtrinsicParam.inverse_transform_point", "self, point", nullptr, "point: Union[list, np.ndarray]", "np.ndarray",
     extrinsic::inverse_transform_point_doc, body_of<extrinsic::inverse_transform_point>()},
    {"get_homogeneous_matrix", "ExtrinsicParam.get_homogeneous_matrix", "self", nullptr, nullptr, "np.ndarray",
     extrinsic::get_homogeneous_matrix_doc, body_of<extrinsic::get_homogeneous_matrix>()},
    {"get_axis_angle", "ExtrinsicParam.get_axis_angle", "self", nullptr, nullptr, "Tuple[np.ndarray, float]",
     extrinsic::get_axis_angle_doc, body_of<extrinsic::get_axis_angle>()},
    {"get_axis_angle_degrees", "ExtrinsicParam.get_axis_angle_degrees", "self", nullptr, nullptr, "Tuple[np.ndarray, float]",
     extrinsic::get_axis_angle_degrees_doc, body_of<extrinsic::get_axis_angle_degrees>()},
    {"get_quaternion", "ExtrinsicParam.get_quaternion", "self", nullptr, nullptr, "np.ndarray",
     extrinsic::get_quaternion_doc, body_of<extrinsic::get_quaternion>()},
    {"get_tovrel_euler", "ExtrinsicParam.get_tovrel_euler", "self", nullptr, nullptr, "np.ndarray",
     extrinsic::get_tovrel_euler_doc, body_of<extrinsic::get_tovrel_euler>()},
    {"get_standard_euler", "ExtrinsicParam.get_standard_euler", "self", nullptr, nullptr, "np.ndarray",
     extrinsic::get_standard_euler_doc, body_of<extrinsic::get_standard_euler>()},
    {"__repr__", "ExtrinsicParam.__repr__", "self", nullptr, nullptr, "str",
     extrinsic::repr_doc, body_of<extrinsic::repr>()},

    {"__init__", "CoordinateConverter.__init__",
     "self, central_meridian, ellipsoid, datum, projection_type, false_easting, false_northing",
     "114.0, 'WGS84', 'WGS84', 'tmerc', 500000, 0",
     "central_meridian: float; ellipsoid: str; datum: str; projection_type: str; false_easting: float; "
     "false_northing: float", nullptr,
     geodetic::converter_init_doc, body_of<geodetic::converter_init>()},
    {"enh_to_ecef", "CoordinateConverter.enh_to_ecef", "self, enh_point", nullptr, "enh_point: Union[list, np.ndarray]", "np.ndarray",
     geodetic::enh_to_ecef_doc, body_of<geodetic::enh_to_ecef>()},
    {"ecef_to_enh", "CoordinateConverter.ecef_to_enh", "self, ecef_point", nullptr, "ecef_point: Union[list, np.ndarray]", "np.ndarray",
     geodetic::ecef_to_enh_doc, body_of<geodetic::ecef_to_enh>()},

    {"interpolate_pos", "interpolate_pos", "pos_data, gps_time, euler_type", "'tovrel'",
     "pos_data: List[Tuple]; gps_time: float; euler_type: str", "ExtrinsicParam",
     geodetic::interpolate_pos_doc, body_of<geodetic::interpolate_pos>()},
    {"enh_to_lidar", "enh_to_lidar", "enh_point, gps_time, lidar_to_imu, pos_data, converter, euler_type", "'tovrel'",
     "enh_point: np.ndarray; gps_time: float; lidar_to_imu: ExtrinsicParam; pos_data: List[Tuple]; "
     "converter: CoordinateConverter; euler_type: str", "np.ndarray",
     geodetic::enh_to_lidar_doc, body_of<geodetic::enh_to_lidar>()},
    {"lidar_to_enh", "lidar_to_enh", "lidar_point, gps_time, lidar_to_imu, pos_data, converter, euler_type", "'tovrel'",
     "lidar_point: np.ndarray; gps_time: float; lidar_to_imu: ExtrinsicParam; pos_data: List[Tuple]; "
     "converter: CoordinateConverter; euler_type: str", "np.ndarray",
     geodetic::lidar_to_enh_doc, body_of<geodetic::lidar_to_enh>()},
};

// The method range is half-open, hence the + 1 on the last method's id: kExtrinsicInit is 17 and
// kExtrinsicRepr is 29, so the range [17, 30) covers 13 rows. A method added after __repr__ lies
// outside the class until this bound is moved. The last value, 18, selects
// from_homogeneous_matrix, the one row here whose first parameter is cls instead of self. The
// extern declaration in the header gives this constant external linkage; a namespace-scope const
// would otherwise be local to its translation unit.
const ClassDef kExtrinsicParam = {"ExtrinsicParam", extrinsic::class_doc, kExtrinsicInit, kExtrinsicRepr + 1,
                                  kExtrinsicFromHomogeneousMatrix};
// Rows 30 to 32, given as [30, 33), so this class starts exactly where ExtrinsicParam's range
// ends. kFunctionCount is 36, one past the last valid row, so it can never match a method and
// serves as the "no classmethod" mark.
const ClassDef kCoordinateConverter = {"CoordinateConverter", geodetic::converter_class_doc, kConverterInit,
                                       kConverterEcefToEnh + 1, kFunctionCount};

namespace {

// The number of names in a comma-separated parameter list.
constexpr int count_params(const char* list) {
    // Commas separate names, so a non-empty list holds one more name than it has commas, and the
    // count starts at 1. An empty string starts and stays at 0. The pointer is read at once, so a
    // row must give a string here, never null.
    int n = *list != '\0' ? 1 : 0;
    // Only commas are counted; names and spaces are not examined. "roll, pitch, yaw" starts at 1,
    // meets two commas and gives 3. A trailing comma would count as an extra parameter, and a
    // default value written into the list could bring in commas of its own, which is why defaults
    // stay in their separate field.
    for (; *list != '\0'; ++list)
        if (*list == ',') ++n;
    // The count includes self or cls: "cls, T" gives 2 and "self" gives 1. A method's body must
    // therefore count its receiver in its arity too.
    return n;
}

// Checks the table by walking it in a constant expression, so it can use only what is known at
// compile time: the constexpr rows, their string literals and each body's arity.
constexpr bool records_fit() {
    // The first bad row ends the walk. A row fails when its body takes more than kMaxParams
    // arguments, or when the names listed differ in number from what the body takes:
    // ExtrinsicParam.__init__ lists seven names, so its body's arity must be 7. Names, defaults
    // and annotations are not compared, so a misspelt name or a missing annotation passes.
    for (const FunctionDef& def : kFunctions)
        if (def.body.arity > kMaxParams || count_params(def.params) != def.body.arity) return false;
    // Reached only after every row has passed both tests.
    return true;
}

// Stops the build on a mismatch, so changing a body's parameters means changing its row's list in
// the same edit. The message covers both causes and does not name the row; look first at the row
// or body changed last. Raising a body's arity above kMaxParams also fails here, even when its
// list agrees.
static_assert(records_fit(), "a record has more parameters than the binder's slots, or a parameter list that "
                             "does not match its body");

}  // namespace

}  // namespace module
