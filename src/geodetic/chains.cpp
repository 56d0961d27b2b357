// The point chains between the LiDAR frame and projected ENH coordinates:
// LiDAR -> IMU (calibration) -> ECEF (interpolated pose) -> ENH (converter),
// and back.
#include "geodetic/constants.hpp"
#include "geodetic/geodetic.hpp"

#include "py/ops.hpp"

namespace geodetic {

namespace names = module::names;
using k::c;

namespace {

// interpolate_pos(pos_data, gps_time, euler_type) @ lidar_to_imu, the
// function looked up now
Ref lidar_to_ecef_at(Globals g, Handle gps_time, Handle lidar_to_imu, Handle pos_data, Handle euler_type) {
    Ref imu_to_ecef;
    {
        Ref interpolate = names::interpolate_pos.require(g);
        imu_to_ecef = py::call(interpolate, pos_data, gps_time, euler_type);
    }
    return py::matmul(imu_to_ecef, lidar_to_imu);
}

}  // namespace

Ref enh_to_lidar(Globals g, Handle enh_point, Handle gps_time, Handle lidar_to_imu, Handle pos_data, Handle converter,
                 Handle euler_type) {
    Ref ecef_point = py::call_method(converter, c.enh_to_ecef, {enh_point});  // converter.enh_to_ecef(enh_point)
    // lidar_to_ecef = interpolate_pos(pos_data, gps_time, euler_type) @ lidar_to_imu
    Ref lidar_to_ecef = lidar_to_ecef_at(g, gps_time, lidar_to_imu, pos_data, euler_type);
    // return lidar_to_ecef.inverse_transform_point(ecef_point)
    return py::call_method(lidar_to_ecef, c.inverse_transform_point, {ecef_point});
}

Ref lidar_to_enh(Globals g, Handle lidar_point, Handle gps_time, Handle lidar_to_imu, Handle pos_data,
                 Handle converter, Handle euler_type) {
    // lidar_to_ecef = interpolate_pos(pos_data, gps_time, euler_type) @ lidar_to_imu
    Ref lidar_to_ecef = lidar_to_ecef_at(g, gps_time, lidar_to_imu, pos_data, euler_type);
    // ecef_point = lidar_to_ecef.transform_point(lidar_point)
    Ref ecef_point = py::call_method(lidar_to_ecef, c.transform_point, {lidar_point});
    return py::call_method(converter, c.ecef_to_enh, {ecef_point});  // return converter.ecef_to_enh(ecef_point)
}

}  // namespace geodetic
