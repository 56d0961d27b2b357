// Docstrings of the ExtrinsicParam class and its methods (the text of
// __doc__ on 3.13).
#include "extrinsic/extrinsic.hpp"

namespace extrinsic {

// Forms 1 to 5 go through init and form 6 through from_homogeneous_matrix. The seven attributes
// listed are the names init stores on the instance, so a renamed attribute has to change here too.
const char class_doc[] =
    "外参类,存储旋转矩阵和平移向量\n    \n    初始化方式:\n        1. ExtrinsicParam(euler=[roll, pitch, yaw], translation=[x, y, z], euler_type='tovrel')\n        2. ExtrinsicParam(euler=[roll, pitch, yaw], translation=[x, y, z], euler_type='standard')\n        3. ExtrinsicParam(rotation_matrix=R, translation=[x, y, z])\n        4. ExtrinsicParam(axis_angle=(axis, angle), translation=[x, y, z])\n        5. ExtrinsicParam(quaternion=[x, y, z, w], translation=[x, y, z])\n        6. ExtrinsicParam.from_homogeneous_matrix(T)  # 从4x4矩阵创建\n    \n    属性:\n        rotation_matrix: 旋转矩阵,shape (3, 3)\n        translation: 平移向量 [x, y, z],单位米\n        tovrel_euler: Tovrel欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        standard_euler: 标准欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        axis: 角轴旋转轴,shape (3,)\n        angle: 角轴旋转角,单位弧度\n        quaternion: 四元数 [x, y, z, w],shape (4,)\n    ";

// Leaving out an argument and passing None come to the same in init: with no rotation given the
// matrix is the identity, and with no translation the vector is zero. euler_type is looked at when
// euler is given and ignored otherwise.
const char init_doc[] =
    "初始化外参\n        \n        参数:\n            euler: 欧拉角 [roll, pitch, yaw],单位度\n            translation: 平移向量 [x, y, z],单位米\n            rotation_matrix: 旋转矩阵,shape (3, 3)\n            axis_angle: 角轴表示 (axis, angle),axis为单位向量,angle单位弧度\n            quaternion: 四元数 [x, y, z, w],shape (4,)\n            euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n        ";

// The shape and the last row of T are both checked, and a mismatch raises ValueError. The sample
// matrix yields the identity rotation and the translation [1, 2, 3].
const char from_homogeneous_matrix_doc[] =
    "从4x4齐次变换矩阵创建外参对象\n        \n        参数:\n            T: 4x4齐次变换矩阵,格式为:\n               [[R11, R12, R13, tx],\n                [R21, R22, R23, ty],\n                [R31, R32, R33, tz],\n                [  0,   0,   0,  1]]\n        \n        返回:\n            ExtrinsicParam对象\n        \n        示例:\n            >>> T = np.array([[1, 0, 0, 1],\n            ...               [0, 1, 0, 2],\n            ...               [0, 0, 1, 3],\n            ...               [0, 0, 0, 1]])\n            >>> ext = ExtrinsicParam.from_homogeneous_matrix(T)\n        ";

// The right operand acts on a point first and the left one second, so swapping them generally
// changes the result. With two identity rotations the translations of the example would simply add
// up to [1, 1, 0].
const char matmul_doc[] =
    "外参复合运算（@ 运算符，推荐使用）\n        \n        齐次变换复合: T_result = T_left @ T_right\n        对应: R_result = R_left @ R_right\n             t_result = R_left @ t_right + t_left\n        \n        参数:\n            other: 右侧外参\n        \n        返回:\n            复合后的外参\n        \n        示例:\n            >>> ext1 = ExtrinsicParam(euler=[10, 20, 30], translation=[1, 0, 0], euler_type='standard')\n            >>> ext2 = ExtrinsicParam(euler=[5, 10, 15], translation=[0, 1, 0], euler_type='standard')\n            >>> ext_combined = ext1 @ ext2\n        ";

// Composing with the inverse cancels the translation, since R·(-R^T·t) + t = 0 for a rotation
// matrix. The sample says close to the identity because of floating-point rounding.
const char inverse_doc[] =
    "计算外参的逆变换\n        \n        对于齐次变换矩阵:\n            T = [ R  t ]\n                [ 0  1 ]\n        \n        其逆矩阵为:\n            T^-1 = [ R^T  -R^T·t ]\n                   [ 0      1     ]\n        \n        返回:\n            逆变换的外参对象\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[1, 2, 3], euler_type='standard')\n            >>> ext_inv = ext.inverse()\n            >>> result = ext @ ext_inv  # 应该接近单位变换\n        ";

// The rotation comes before the translation. With an identity rotation, the point and translation
// of the example would give [2, 0, 0].
const char transform_point_doc[] =
    "坐标前向变换: P_out = R * P_in + T\n        \n        参数:\n            point: 输入点坐标 [x, y, z]\n        \n        返回:\n            变换后的点坐标,shape (3,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type='standard')\n            >>> point_in = [1, 0, 0]\n            >>> point_out = ext.transform_point(point_in)\n        ";

// The translation is taken off before the rotation is undone. In the example the offset is [1, 1,
// 0] - [1, 0, 0] = [0, 1, 0], and R^T is then applied to that.
const char inverse_transform_point_doc[] =
    "坐标逆变换: P_in = R^T * (P_out - T)\n        \n        参数:\n            point: 输出点坐标 [x', y', z']\n        \n        返回:\n            逆变换后的点坐标,shape (3,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type='standard')\n            >>> point_out = [1, 1, 0]\n            >>> point_in = ext.inverse_transform_point(point_out)\n        ";

// The matrix is assembled anew on each call from the stored rotation and translation, so writing
// into the result leaves the object as it was.
const char get_homogeneous_matrix_doc[] =
    "获取4x4齐次变换矩阵\n        \n        返回:\n            4x4齐次矩阵:\n            [[R11, R12, R13, tx],\n             [R21, R22, R23, ty],\n             [R31, R32, R33, tz],\n             [  0,   0,   0,  1]]\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[1, 2, 3], euler_type='standard')\n            >>> T = ext.get_homogeneous_matrix()\n            >>> print(T.shape)  # (4, 4)\n        ";

// Both values were worked out at construction. Assigning a new rotation_matrix to the object later
// does not refresh them.
const char get_axis_angle_doc[] =
    "获取角轴表示\n        \n        返回:\n            axis: 旋转轴单位向量,shape (3,)\n            angle: 旋转角度,单位弧度\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 0, 0], translation=[0, 0, 0], euler_type='standard')\n            >>> axis, angle = ext.get_axis_angle()\n            >>> print(f\"旋转轴: {axis}, 旋转角: {np.rad2deg(angle)}度\")\n        ";

// The stored angle is converted from radians and passed through normalize_angle, while the axis is
// returned unchanged. An angle of pi/6 comes out as about 30.
const char get_axis_angle_degrees_doc[] =
    "获取角轴表示(角度单位为度)\n        \n        返回:\n            axis: 旋转轴单位向量,shape (3,)\n            angle: 旋转角度,单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 0, 0], translation=[0, 0, 0], euler_type='standard')\n            >>> axis, angle = ext.get_axis_angle_degrees()\n            >>> print(f\"旋转轴: {axis}, 旋转角: {angle}度\")\n        ";

// The scalar part w is last, so the identity rotation is [0, 0, 0, 1]. Code that expects w first
// must reorder the values.
const char get_quaternion_doc[] =
    "获取四元数表示 [x, y, z, w]\n        \n        返回:\n            四元数 [x, y, z, w],shape (4,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[0, 0, 0], euler_type='standard')\n            >>> quat = ext.get_quaternion()\n            >>> print(f\"四元数: {quat}\")\n        ";

// The angles are available whichever rotation form built the object, because init derives them
// from the matrix in every case.
const char get_tovrel_euler_doc[] =
    "获取Tovrel欧拉角\n        \n        返回:\n            欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(quaternion=[0, 0, 0, 1], translation=[0, 0, 0])\n            >>> euler = ext.get_tovrel_euler()\n            >>> print(f\"Tovrel欧拉角(RPY): {euler}\")\n        ";

// Like the Tovrel angles, these come from the matrix and not from the euler argument, so they need
// not repeat the numbers passed in.
const char get_standard_euler_doc[] =
    "获取标准欧拉角(ZYX被动旋转)\n        \n        返回:\n            欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(quaternion=[0, 0, 0, 1], translation=[0, 0, 0])\n            >>> euler = ext.get_standard_euler()\n            >>> print(f\"标准欧拉角(RPY): {euler}\")\n        ";

// The text shows both Euler triples and the translation, and leaves out the matrix, the axis, the
// angle and the quaternion.
const char repr_doc[] =
    "字符串表示\n        \n        返回:\n            对象的字符串描述\n        ";

}  // namespace extrinsic
