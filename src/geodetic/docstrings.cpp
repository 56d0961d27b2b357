// Docstrings of CoordinateConverter, its methods, interpolate_pos and the
// point chains (the text of __doc__ on 3.13).
#include "geodetic/geodetic.hpp"

namespace geodetic {

// The extern declarations in the header give these const arrays external linkage; without that
// include each would be private to this file. No text opens with a line break, because the loader
// puts compat::docstring_prefix in front of it.
const char converter_class_doc[] =
    "坐标系转换器,支持ENH、ECEF、WGS84经纬度之间的转换\n    ";

// The bytes must be UTF-8, since the loader decodes them with PyUnicode_FromStringAndSize. The
// eight-blank indentation of method texts matches the width make_docstring passes for a dotted
// name.
const char converter_init_doc[] =
    "初始化坐标系转换器\n        \n        参数:\n            central_meridian: 中央子午线,单位度\n            ellipsoid: 椭球体类型,'WGS84'或'CGCS2000'\n            datum: 大地基准,'WGS84'或'CGCS2000'\n            projection_type: 投影类型,默认'tmerc'(横轴墨卡托)\n            false_easting: 东向假偏移,单位米\n            false_northing: 北向假偏移,单位米\n        ";

const char enh_to_ecef_doc[] =
    "ENH坐标转ECEF坐标\n        \n        参数:\n            enh_point: ENH坐标 [E, N, H],单位米\n        \n        返回:\n            ECEF坐标,shape (3,),单位米\n        ";

const char ecef_to_enh_doc[] =
    "ECEF坐标转ENH坐标\n        \n        参数:\n            ecef_point: ECEF坐标 [X, Y, Z],单位米\n        \n        返回:\n            ENH坐标,shape (3,),单位米\n        ";

// A time at or beyond either end gets that end record's pose without extrapolation: with times 10
// and 20, a request for 25 gives the pose at 20.
const char interpolate_pos_doc[] =
    "根据GPS时间线性插值POS数据\n    \n    参数:\n        pos_data: POS数据列表,每个元素为 (gps_time, euler, translation)\n            - gps_time: GPS时间戳\n            - euler: 欧拉角 [roll, pitch, yaw],单位度\n            - translation: 位置 [X, Y, Z],ECEF坐标,单位米\n        gps_time: 目标GPS时间戳\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        插值后的IMU外参(相对ECEF坐标系)\n    ";

// The default named here is only text; the value a call receives comes from the defaults string of
// its definition, so the two must change together.
const char enh_to_lidar_doc[] =
    "ENH坐标转LiDAR坐标(3次坐标转换)\n    \n    转换步骤:\n    1. ENH → ECEF:通过投影逆变换和坐标系转换器\n    2. ECEF → IMU:通过POS数据插值得到的IMU在ECEF中的位姿逆变换\n    3. IMU → LiDAR:通过LiDAR到IMU的外参逆变换\n    \n    参数:\n        enh_point: ENH坐标,shape (3,),[E, N, H],单位米\n        gps_time: GPS时间戳\n        lidar_to_imu: LiDAR到IMU的外参\n        pos_data: POS数据列表,格式 [(gps_time, euler, translation), ...]\n        converter: 坐标系转换器\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        LiDAR坐标,shape (3,),[x, y, z],单位米\n    ";

const char lidar_to_enh_doc[] =
    "LiDAR坐标转ENH坐标(3次坐标转换)\n    \n    转换步骤:\n    1. LiDAR → ECEF:通过LiDAR到IMU外参和IMU到ECEF的位姿复合变换\n    2. ECEF → WGS84经纬高:通过坐标系转换器\n    3. WGS84经纬高 → ENH:通过投影变换\n    \n    参数:\n        lidar_point: LiDAR坐标,shape (3,),[x, y, z],单位米\n        gps_time: GPS时间戳\n        lidar_to_imu: LiDAR到IMU的外参\n        pos_data: POS数据列表,格式 [(gps_time, euler, translation), ...]\n        converter: 坐标系转换器\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        ENH坐标,shape (3,),[E, N, H],单位米\n    ";

}  // namespace geodetic
