// CoordinateConverter's method bodies, interpolate_pos and the two point
// chains between the LiDAR frame and projected ENH coordinates.
#pragma once

#include "module/lookup.hpp"

namespace geodetic {

using module::Globals;
using py::Handle;
using py::Ref;

Ref converter_init(Globals g, Handle self, Handle central_meridian, Handle ellipsoid, Handle datum,
                   Handle projection_type, Handle false_easting, Handle false_northing);
Ref enh_to_ecef(Globals g, Handle self, Handle enh_point);
Ref ecef_to_enh(Globals g, Handle self, Handle ecef_point);
Ref interpolate_pos(Globals g, Handle pos_data, Handle gps_time, Handle euler_type);
Ref enh_to_lidar(Globals g, Handle enh_point, Handle gps_time, Handle lidar_to_imu, Handle pos_data, Handle converter,
                 Handle euler_type);
Ref lidar_to_enh(Globals g, Handle lidar_point, Handle gps_time, Handle lidar_to_imu, Handle pos_data,
                 Handle converter, Handle euler_type);

// The interned names and literal constants; made once by the first load.
void init_constants();

extern const char converter_class_doc[], converter_init_doc[], enh_to_ecef_doc[], ecef_to_enh_doc[],
    interpolate_pos_doc[], enh_to_lidar_doc[], lidar_to_enh_doc[];

}  // namespace geodetic
