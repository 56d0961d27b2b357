"""Plain-Python versions of the TovrelFrameKit geodetic part: the coordinate
converter, the POS interpolation and the two point chains.

As in pyref.py, each step is the same interpreter operation or NumPy call
as in the extension, in the same order, with the same constants, so that
the two give bit-identical results, warnings and exceptions (the module
name inside the star-argument TypeError being the one difference: these
callees live in pyref).  Every module-level name (``np``, ``CRS``,
``Transformer``, ``ExtrinsicParam``, the two quaternion conversions and
``interpolate_pos``) is read from this module's globals at each use, so
rebinding an attribute of this module changes what the others use.
"""

from pyproj import CRS, Transformer

from pyref import (
    ExtrinsicParam,
    np,
    standard_euler_to_quaternion,
    star_argument_call,
    tovrel_euler_to_quaternion,
)


class CoordinateConverter:
    def __init__(self, central_meridian=114.0, ellipsoid="WGS84", datum="WGS84",
                 projection_type="tmerc", false_easting=500000, false_northing=0):
        if datum == "WGS84":
            self.ecef_crs = CRS.from_epsg(4978)
            self.wgs84_crs = CRS.from_epsg(4326)
        elif datum == "CGCS2000":
            self.ecef_crs = CRS.from_epsg(4978)
            self.wgs84_crs = CRS.from_epsg(4490)
        else:
            self.ecef_crs = CRS.from_epsg(4978)
            self.wgs84_crs = CRS.from_epsg(4326)
        # CRS.from_proj4 is read first, then the text is built: each field
        # is format(value, ""), converted in the order written.
        self.proj_crs = CRS.from_proj4(
            f"+proj={projection_type} +lat_0=0 +lon_0={central_meridian} +k=1 "
            f"+x_0={false_easting} +y_0={false_northing} +ellps={ellipsoid} +units=m +no_defs"
        )
        self.proj_to_wgs84 = Transformer.from_crs(self.proj_crs, self.wgs84_crs, always_xy=True)
        self.wgs84_to_proj = Transformer.from_crs(self.wgs84_crs, self.proj_crs, always_xy=True)
        self.wgs84_to_ecef = Transformer.from_crs(self.wgs84_crs, self.ecef_crs, always_xy=True)
        self.ecef_to_wgs84 = Transformer.from_crs(self.ecef_crs, self.wgs84_crs, always_xy=True)

    def enh_to_ecef(self, enh_point):
        E, N, H = enh_point
        lon, lat = self.proj_to_wgs84.transform(E, N)
        X, Y, Z = self.wgs84_to_ecef.transform(lon, lat, H)
        return np.array([X, Y, Z])

    def ecef_to_enh(self, ecef_point):
        X, Y, Z = ecef_point
        lon, lat, H = self.ecef_to_wgs84.transform(X, Y, Z)
        E, N = self.wgs84_to_proj.transform(lon, lat)
        return np.array([E, N, H])


def interpolate_pos(pos_data, gps_time, euler_type="tovrel"):
    times = []
    for record in pos_data:
        times.append(record[0])

    if gps_time <= times[0]:
        return ExtrinsicParam(euler=pos_data[0][1], translation=pos_data[0][2], euler_type=euler_type)
    if gps_time >= times[-1]:
        return ExtrinsicParam(euler=pos_data[-1][1], translation=pos_data[-1][2], euler_type=euler_type)

    for i in range(len(times) - 1):
        if times[i] <= gps_time <= times[i + 1]:
            alpha = (gps_time - times[i]) / (times[i + 1] - times[i])
            if euler_type == "tovrel":
                q1 = star_argument_call(tovrel_euler_to_quaternion, pos_data[i][1])
                q2 = star_argument_call(tovrel_euler_to_quaternion, pos_data[i + 1][1])
            elif euler_type == "standard":
                q1 = star_argument_call(standard_euler_to_quaternion, pos_data[i][1])
                q2 = star_argument_call(standard_euler_to_quaternion, pos_data[i + 1][1])
            else:
                raise ValueError("euler_type must be 'tovrel' or 'standard'")

            # Shortest arc: q and -q are the same rotation.
            if np.dot(q1, q2) < 0:
                q2 = -q2
            dot = np.clip(np.dot(q1, q2), -1.0, 1.0)
            theta = np.arccos(dot)
            if theta < 1e-06:
                interpolated_quat = (1 - alpha) * q1 + alpha * q2
            else:
                interpolated_quat = ((np.sin((1 - alpha) * theta) / np.sin(theta)) * q1
                                     + (np.sin(alpha * theta) / np.sin(theta)) * q2)
            interpolated_quat = interpolated_quat / np.linalg.norm(interpolated_quat)

            translation_i = np.array(pos_data[i][2])
            translation_i1 = np.array(pos_data[i + 1][2])
            interpolated_translation = translation_i + alpha * (translation_i1 - translation_i)
            return ExtrinsicParam(quaternion=interpolated_quat, translation=interpolated_translation)

    # No pair encloses the time (NaN somewhere): the record nearest to it,
    # which is the first one whose difference is NaN.
    idx = np.argmin(np.abs(np.array(times) - gps_time))
    return ExtrinsicParam(euler=pos_data[idx][1], translation=pos_data[idx][2], euler_type=euler_type)


def enh_to_lidar(enh_point, gps_time, lidar_to_imu, pos_data, converter, euler_type="tovrel"):
    ecef_point = converter.enh_to_ecef(enh_point)
    imu_to_ecef = interpolate_pos(pos_data, gps_time, euler_type)
    lidar_to_ecef = imu_to_ecef @ lidar_to_imu
    lidar_point = lidar_to_ecef.inverse_transform_point(ecef_point)
    return lidar_point


def lidar_to_enh(lidar_point, gps_time, lidar_to_imu, pos_data, converter, euler_type="tovrel"):
    imu_to_ecef = interpolate_pos(pos_data, gps_time, euler_type)
    lidar_to_ecef = imu_to_ecef @ lidar_to_imu
    ecef_point = lidar_to_ecef.transform_point(lidar_point)
    enh_point = converter.ecef_to_enh(ecef_point)
    return enh_point
