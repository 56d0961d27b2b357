// CoordinateConverter: projected ENH <-> geographic <-> ECEF through pyproj.
#include "geodetic/constants.hpp"
#include "geodetic/geodetic.hpp"

#include "np/np.hpp"
#include "py/ops.hpp"

namespace geodetic {

namespace names = module::names;
using k::c;

namespace {

// self.<attr> = CRS.from_epsg(code)
void store_epsg(Globals g, Handle self, PyObject* attr, PyObject* code) {
    Ref crs_type = names::CRS.require(g);
    Ref from_epsg = py::getattr(crs_type, c.from_epsg);
    Ref crs = py::call(from_epsg, code);
    py::check(PyObject_SetAttr(self.get(), attr, crs.get()));
}

// self.<attr> = Transformer.from_crs(self.<source>, self.<target>, always_xy=True)
void store_transformer(Globals g, Handle self, PyObject* attr, PyObject* source, PyObject* target) {
    Ref transformer_type = names::Transformer.require(g);
    Ref from_crs = py::getattr(transformer_type, c.from_crs);
    Ref src = py::getattr(self, source);
    Ref dst = py::getattr(self, target);
    Ref transformer = py::call_kw(from_crs, {src, dst, Py_True}, c.always_xy_kwnames);
    py::check(PyObject_SetAttr(self.get(), attr, transformer.get()));
}

// self.<transformer>.transform(*coordinates), unpacked into `n` values
void transform(Handle self, PyObject* transformer, std::initializer_list<Handle> coordinates, Ref* out, int n) {
    Ref t = py::getattr(self, transformer);
    Ref result = py::call_method(t, c.transform, coordinates);
    py::unpack(result, out, n);
}

}  // namespace

Ref converter_init(Globals g, Handle self, Handle central_meridian, Handle ellipsoid, Handle datum,
                   Handle projection_type, Handle false_easting, Handle false_northing) {
    // if datum == 'WGS84': ... elif datum == 'CGCS2000': ... else: ...
    PyObject* geographic = c.epsg_4326;
    if (!py::compare(datum, c.WGS84, Py_EQ) && py::compare(datum, c.CGCS2000, Py_EQ)) geographic = c.epsg_4490;
    store_epsg(g, self, c.ecef_crs, c.epsg_4978);   // self.ecef_crs = CRS.from_epsg(4978)
    store_epsg(g, self, c.wgs84_crs, geographic);  // self.wgs84_crs = CRS.from_epsg(4326 or 4490)
    {
        // self.proj_crs = CRS.from_proj4(f"+proj={projection_type} +lat_0=0 +lon_0={central_meridian}"
        //     f" +k=1 +x_0={false_easting} +y_0={false_northing} +ellps={ellipsoid} +units=m +no_defs")
        Ref crs_type = names::CRS.require(g);
        Ref from_proj4 = py::getattr(crs_type, c.from_proj4);
        Ref v0 = py::format(projection_type);
        Ref v1 = py::format(central_meridian);
        Ref v2 = py::format(false_easting);
        Ref v3 = py::format(false_northing);
        Ref v4 = py::format(ellipsoid);
        Ref pieces = py::tuple({c.proj_pieces[0], v0, c.proj_pieces[1], v1, c.proj_pieces[2], v2, c.proj_pieces[3], v3,
                                c.proj_pieces[4], v4, c.proj_pieces[5]});
        Ref text = Ref::steal(PyUnicode_Join(c.empty, pieces.get()));
        Ref crs = py::call(from_proj4, text);
        py::check(PyObject_SetAttr(self.get(), c.proj_crs, crs.get()));
    }
    store_transformer(g, self, c.proj_to_wgs84, c.proj_crs, c.wgs84_crs);
    store_transformer(g, self, c.wgs84_to_proj, c.wgs84_crs, c.proj_crs);
    store_transformer(g, self, c.wgs84_to_ecef, c.wgs84_crs, c.ecef_crs);
    store_transformer(g, self, c.ecef_to_wgs84, c.ecef_crs, c.wgs84_crs);
    return Ref::borrow(Py_None);
}

Ref enh_to_ecef(Globals g, Handle self, Handle enh_point) {
    Ref enh[3];
    py::unpack(enh_point, enh, 3);  // E, N, H = enh_point
    Ref geo[2];
    transform(self, c.proj_to_wgs84, {enh[0], enh[1]}, geo, 2);  // lon, lat = self.proj_to_wgs84.transform(E, N)
    Ref xyz[3];
    transform(self, c.wgs84_to_ecef, {geo[0], geo[1], enh[2]}, xyz, 3);  // X, Y, Z = self.wgs84_to_ecef.transform(lon, lat, H)
    // return np.array([X, Y, Z])
    np::Routine array = np::array(g);
    return array(py::list({xyz[0], xyz[1], xyz[2]}));
}

Ref ecef_to_enh(Globals g, Handle self, Handle ecef_point) {
    Ref xyz[3];
    py::unpack(ecef_point, xyz, 3);  // X, Y, Z = ecef_point
    Ref geo[3];
    transform(self, c.ecef_to_wgs84, {xyz[0], xyz[1], xyz[2]}, geo, 3);  // lon, lat, H = self.ecef_to_wgs84.transform(X, Y, Z)
    Ref en[2];
    transform(self, c.wgs84_to_proj, {geo[0], geo[1]}, en, 2);  // E, N = self.wgs84_to_proj.transform(lon, lat)
    // return np.array([E, N, H])
    np::Routine array = np::array(g);
    return array(py::list({en[0], en[1], geo[2]}));
}

}  // namespace geodetic
