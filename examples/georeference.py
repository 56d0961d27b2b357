"""Rotate a LiDAR return into the vehicle's level frame.

The scanner's boresight (its mounting rotation on the IMU) is given in the
"tovrel" Euler convention, the IMU attitude from the navigation solution in
the standard ZYX convention; both are turned into matrices, chained, and the
attitude is shown as a quaternion and an axis-angle pair as well.
"""
import numpy as np

import TovrelFrameKit as tfk

point_lidar = np.array([12.5, -3.2, 1.8])  # metres, scanner frame

boresight = tfk.tovrel_euler_to_rotation_matrix(0.12, -0.35, 179.8)  # degrees
attitude = (1.5, -2.25, 725.5)  # roll, pitch, yaw in degrees, yaw not yet folded
heading = tfk.normalize_angle(attitude[2])
R_attitude = tfk.standard_euler_to_rotation_matrix(attitude[0], attitude[1], heading)

point_level = R_attitude @ (boresight @ point_lidar)

np.set_printoptions(precision=6, suppress=True)
print("heading folded into [-180, 180]:", heading)
print("attitude back from its matrix:  ", tuple(float(a) for a in tfk.rotation_matrix_to_standard_euler(R_attitude)))
print("attitude quaternion [x, y, z, w]:", tfk.standard_euler_to_quaternion(*attitude))
axis, angle = tfk.standard_euler_to_axis_angle(*attitude)
print("attitude axis-angle:             axis", axis, "angle", round(float(np.rad2deg(angle)), 6), "deg")
print("LiDAR point in the scanner frame:", point_lidar)
print("LiDAR point in the level frame:  ", point_level)
