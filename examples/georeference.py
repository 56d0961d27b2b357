"""Georeference a few LiDAR returns of a short drive and check them.

The drive's POS records (GPS time, IMU attitude in the "tovrel" Euler
convention, IMU position in ECEF) come from trajectory.csv beside this file;
the LiDAR-to-IMU calibration is a small boresight rotation and lever arm.
Each return is taken from the LiDAR frame to projected ENH coordinates
(transverse Mercator, central meridian 114 E) at its own GPS time, and back;
the round-trip error is printed.  Last, the ENH of a known geographic point
from the module is compared with pyproj's own projection of that point.
"""
import csv
import os

import numpy as np
import pyproj

import TovrelFrameKit as tfk

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "trajectory.csv"), newline="") as f:
    rows = [r for r in csv.reader(line for line in f if not line.startswith("#"))][1:]
pos_data = [(float(r[0]), [float(v) for v in r[1:4]], [float(v) for v in r[4:7]]) for r in rows]
print(f"{len(pos_data)} POS records from {pos_data[0][0]:.1f} s to {pos_data[-1][0]:.1f} s")

# LiDAR to IMU: boresight angles in degrees, lever arm in metres.
lidar_to_imu = tfk.ExtrinsicParam(euler=[0.12, -0.35, 179.8], translation=[0.42, -0.05, 0.31])
converter = tfk.CoordinateConverter(central_meridian=114.0)

returns = [  # (GPS time, point in the LiDAR frame, metres)
    (345600.25, [12.5, -3.2, 1.8]),
    (345602.10, [-4.0, 8.75, -1.2]),
    (345604.90, [25.0, 0.5, 3.3]),
]
np.set_printoptions(precision=4, suppress=True)
for gps_time, point in returns:
    enh = tfk.lidar_to_enh(point, gps_time, lidar_to_imu, pos_data, converter)
    back = tfk.enh_to_lidar(enh, gps_time, lidar_to_imu, pos_data, converter)
    error = np.linalg.norm(back - np.array(point))
    print(f"t={gps_time:.2f} s  LiDAR {np.array(point)} -> ENH {enh} -> LiDAR {back}  round trip {error * 1000:.6f} mm")

# A known point: the module's ENH against pyproj's own projection.
lon, lat, height = 114.3021, 30.6015, 42.0
ecef = pyproj.Transformer.from_crs(4326, 4978, always_xy=True).transform(lon, lat, height)
enh = converter.ecef_to_enh(ecef)
projection = pyproj.CRS.from_proj4("+proj=tmerc +lat_0=0 +lon_0=114.0 +k=1 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m +no_defs")
E, N = pyproj.Transformer.from_crs(4326, projection, always_xy=True).transform(lon, lat)
difference = np.abs(enh - np.array([E, N, height]))
print(f"known point {lon} E {lat} N {height} m: module ENH {enh}, pyproj ENH {np.array([E, N, height])}, "
      f"largest difference {difference.max() * 1000:.6f} mm")
assert difference.max() < 1e-3, "the module's ENH differs from pyproj's by a millimetre or more"
