/*
 * Builds the Python objects that the geodetic code shares: attribute names, EPSG codes, message
 * text and keyword-name tuples. init_constants fills the single struct c once, and the converter
 * and the point chains then borrow from it without checking, so it has to run before them.
 */
#include "geodetic/constants.hpp"
#include "geodetic/geodetic.hpp"

#include "py/ops.hpp"

namespace geodetic {

k::Constants k::c;

void init_constants() {
    using k::c;
    // The first field assigned serves as the mark that the struct is filled.
    if (c.from_epsg != nullptr) return;
    // Kept for the life of the process.
    const auto name = [](const char* text) { return py::intern(text).release(); };
    const auto text = [](const char* s) { return py::Ref::steal(PyUnicode_FromString(s)).release(); };
    const auto integer = [](long v) { return py::Ref::steal(PyLong_FromLong(v)).release(); };
    c.from_epsg = name("from_epsg");
    c.from_proj4 = name("from_proj4");
    c.from_crs = name("from_crs");
    c.transform = name("transform");
    c.ecef_crs = name("ecef_crs");
    c.wgs84_crs = name("wgs84_crs");
    c.proj_crs = name("proj_crs");
    c.proj_to_wgs84 = name("proj_to_wgs84");
    c.wgs84_to_proj = name("wgs84_to_proj");
    c.wgs84_to_ecef = name("wgs84_to_ecef");
    c.ecef_to_wgs84 = name("ecef_to_wgs84");
    c.enh_to_ecef = name("enh_to_ecef");
    c.ecef_to_enh = name("ecef_to_enh");
    c.transform_point = name("transform_point");
    c.inverse_transform_point = name("inverse_transform_point");
    c.WGS84 = name("WGS84");
    c.CGCS2000 = name("CGCS2000");
    c.epsg_4978 = integer(4978);
    c.epsg_4326 = integer(4326);
    c.epsg_4490 = integer(4490);
    // converter_init puts five values between these six pieces. For example tmerc, 117, 500000, 0
    // and WGS84 give "+proj=tmerc +lat_0=0 +lon_0=117 +k=1 +x_0=500000 +y_0=0 +ellps=WGS84
    // +units=m +no_defs". The leading spaces keep the parameters apart.
    const char* const pieces[6] = {"+proj=", " +lat_0=0 +lon_0=", " +k=1 +x_0=", " +y_0=", " +ellps=",
                                   " +units=m +no_defs"};
    for (int i = 0; i < 6; ++i) c.proj_pieces[i] = text(pieces[i]);
    // One name for a call with three values makes the last value the keyword argument and leaves
    // the first two positional.
    c.always_xy_kwnames = py::tuple({py::intern("always_xy")}).release();
    c.empty = text("");
    c.tovrel = name("tovrel");
    c.standard = name("standard");
    c.bad_euler_type = text("euler_type must be 'tovrel' or 'standard'");
    c.f_minus_1_0 = py::Ref::steal(PyFloat_FromDouble(-1.0)).release();
    c.euler_kwnames =
        py::tuple({py::intern("euler"), py::intern("translation"), py::intern("euler_type")}).release();
    c.quaternion_kwnames = py::tuple({py::intern("quaternion"), py::intern("translation")}).release();
}

}  // namespace geodetic
