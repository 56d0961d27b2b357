// The names and literals the geodetic bodies use (what a code object would
// keep in co_names and co_consts), made once by the first load.
#pragma once

#include "py/ref.hpp"

namespace geodetic::k {

struct Constants {
    // attribute and method names
    PyObject *from_epsg, *from_proj4, *from_crs, *transform;
    PyObject *ecef_crs, *wgs84_crs, *proj_crs, *proj_to_wgs84, *wgs84_to_proj, *wgs84_to_ecef, *ecef_to_wgs84;
    PyObject *enh_to_ecef, *ecef_to_enh, *transform_point, *inverse_transform_point;
    // literals
    PyObject *WGS84, *CGCS2000, *epsg_4978, *epsg_4326, *epsg_4490;
    PyObject *proj_pieces[6];  // the fixed pieces of the PROJ string
    PyObject *always_xy_kwnames, *empty;
    PyObject *tovrel, *standard, *bad_euler_type, *f_minus_1_0;
    PyObject *euler_kwnames, *quaternion_kwnames;
};

extern Constants c;

}  // namespace geodetic::k
