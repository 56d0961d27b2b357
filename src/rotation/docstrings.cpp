// Docstrings of the rotation functions (the text of __doc__ on 3.13).
#include "rotation/rotation.hpp"

namespace rotation {

// The range given here holds for the Euler results too, since both matrix-to-Euler conversions
// pass their angles through this function.
const char normalize_angle_doc[] =
    "将角度归一化到[-180, 180]区间\n    \n    参数:\n        angle: 输入角度,单位度\n    \n    返回:\n        归一化后的角度,范围[-180, 180]\n    ";

// The angles are negated before the elementary matrices are built, so a positive yaw here turns
// the opposite way from a positive standard yaw.
const char tovrel_euler_to_rotation_matrix_doc[] =
    "Tovrel欧拉角转旋转矩阵(原有逻辑)\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ";

// When the cosine of the pitch is below 1e-06 the yaw is reported as 0 and the roll carries the
// combined turn.
const char rotation_matrix_to_tovrel_euler_doc[] =
    "旋转矩阵转Tovrel欧拉角(原有逻辑)\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

// The product order in this text is the one that both the direct kernel and the ordinary body
// compute, grouped from the left.
const char standard_euler_to_rotation_matrix_doc[] =
    "标准欧拉角转旋转矩阵(ZYX被动旋转顺序)\n    \n    旋转顺序: 先绕Z轴旋转yaw,再绕Y轴旋转pitch,最后绕X轴旋转roll\n    R = Rz(yaw) * Ry(pitch) * Rx(roll)\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ";

// Near a pitch of 90 or -90 the roll is reported as 0, so the triple can differ from the one that
// made the matrix.
const char rotation_matrix_to_standard_euler_doc[] =
    "旋转矩阵转标准欧拉角(ZYX被动旋转顺序)\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

// The scalar part w comes last, so the identity rotation is [0, 0, 0, 1].
const char rotation_matrix_to_quaternion_doc[] =
    "将旋转矩阵转换为四元数 [x, y, z, w]\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ";

// q need not have unit length, because it is divided by its norm first.
const char quaternion_to_rotation_matrix_doc[] =
    "将四元数转换为旋转矩阵\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ";

// The angle is in radians, unlike the degrees of the Euler functions. A zero turn has no axis of
// its own and is reported as [1, 0, 0] with angle 0.0.
const char rotation_matrix_to_axis_angle_doc[] =
    "将旋转矩阵转换为角轴表示\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ";

// The axis is divided by its norm before use, so [0, 0, 2] turns just as [0, 0, 1] does.
const char axis_angle_to_rotation_matrix_doc[] =
    "将角轴表示转换为旋转矩阵(Rodrigues公式)\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ";

const char tovrel_euler_to_quaternion_doc[] =
    "Tovrel欧拉角转四元数\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ";

const char quaternion_to_tovrel_euler_doc[] =
    "四元数转Tovrel欧拉角\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

const char tovrel_euler_to_axis_angle_doc[] =
    "Tovrel欧拉角转角轴表示\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ";

// The units change on the way: the angle goes in as radians and the triple comes out in degrees.
const char axis_angle_to_tovrel_euler_doc[] =
    "角轴表示转Tovrel欧拉角\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

const char standard_euler_to_quaternion_doc[] =
    "标准欧拉角转四元数\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ";

const char quaternion_to_standard_euler_doc[] =
    "四元数转标准欧拉角\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

// Here degrees go in and radians come out, so a yaw of 90 alone gives the axis [0, 0, 1] and an
// angle of about 1.5708.
const char standard_euler_to_axis_angle_doc[] =
    "标准欧拉角转角轴表示\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ";

const char axis_angle_to_standard_euler_doc[] =
    "角轴表示转标准欧拉角\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ";

}  // namespace rotation
