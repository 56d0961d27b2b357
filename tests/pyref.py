"""Plain-Python versions of the TovrelFrameKit rotation functions.

Each function carries out the same NumPy calls and interpreter operators as
the extension's function of the same name, in the same order and grouping,
with the same int and float constants, so that for the same inputs the two
give bit-identical results, the same warnings and the same exceptions.
``np`` and the other functions are reached through this module's globals at
each use, like the extension's late-bound names, so rebinding ``pyref.np``
(or a function) changes what the others use.

The test suite compares the extension with these functions; bench/bench.py
times them against it.
"""

import numpy as np


def normalize_angle(angle):
    while angle > 180:
        angle -= 360
    while angle < -180:
        angle += 360
    return angle


# --- tovrel convention: R = Rx(-roll) @ Ry(-pitch) @ Rz(-yaw) -------------

def tovrel_euler_to_rotation_matrix(roll, pitch, yaw):
    roll = -roll
    pitch = -pitch
    yaw = -yaw
    roll_rad = np.deg2rad(roll)
    pitch_rad = np.deg2rad(pitch)
    yaw_rad = np.deg2rad(yaw)
    Rx = np.array([[1, 0, 0],
                   [0, np.cos(roll_rad), -np.sin(roll_rad)],
                   [0, np.sin(roll_rad), np.cos(roll_rad)]])
    Ry = np.array([[np.cos(pitch_rad), 0, np.sin(pitch_rad)],
                   [0, 1, 0],
                   [-np.sin(pitch_rad), 0, np.cos(pitch_rad)]])
    Rz = np.array([[np.cos(yaw_rad), -np.sin(yaw_rad), 0],
                   [np.sin(yaw_rad), np.cos(yaw_rad), 0],
                   [0, 0, 1]])
    R = (Rx @ Ry) @ Rz
    return R


def rotation_matrix_to_tovrel_euler(R):
    sy = np.sqrt(R[0, 0] ** 2 + R[0, 1] ** 2)
    singular = sy < 1e-06
    if not singular:
        roll = np.arctan2(-R[1, 2], R[2, 2])
        pitch = np.arctan2(R[0, 2], sy)
        yaw = np.arctan2(-R[0, 1], R[0, 0])
    else:
        roll = np.arctan2(R[2, 1], R[1, 1])
        pitch = np.arctan2(R[0, 2], sy)
        yaw = 0
    roll_deg = np.rad2deg(roll)
    pitch_deg = np.rad2deg(pitch)
    yaw_deg = np.rad2deg(yaw)
    roll_deg = -roll_deg
    pitch_deg = -pitch_deg
    yaw_deg = -yaw_deg
    roll_deg = normalize_angle(roll_deg)
    pitch_deg = normalize_angle(pitch_deg)
    yaw_deg = normalize_angle(yaw_deg)
    return (roll_deg, pitch_deg, yaw_deg)


# --- standard ZYX convention: R = Rz(yaw) @ Ry(pitch) @ Rx(roll) ----------

def standard_euler_to_rotation_matrix(roll, pitch, yaw):
    roll_rad = np.deg2rad(roll)
    pitch_rad = np.deg2rad(pitch)
    yaw_rad = np.deg2rad(yaw)
    Rx = np.array([[1, 0, 0],
                   [0, np.cos(roll_rad), -np.sin(roll_rad)],
                   [0, np.sin(roll_rad), np.cos(roll_rad)]])
    Ry = np.array([[np.cos(pitch_rad), 0, np.sin(pitch_rad)],
                   [0, 1, 0],
                   [-np.sin(pitch_rad), 0, np.cos(pitch_rad)]])
    Rz = np.array([[np.cos(yaw_rad), -np.sin(yaw_rad), 0],
                   [np.sin(yaw_rad), np.cos(yaw_rad), 0],
                   [0, 0, 1]])
    R = (Rz @ Ry) @ Rx
    return R


def rotation_matrix_to_standard_euler(R):
    sin_pitch = -R[2, 0]
    cos_pitch = np.sqrt(R[0, 0] ** 2 + R[1, 0] ** 2)
    if cos_pitch < 1e-06:
        # Pitch at +-90: roll is set to 0 and yaw takes the whole turn about
        # the vertical.  Both signs of the pitch use the same formula, which
        # makes the returned triple rebuild the given matrix.
        pitch = np.arctan2(sin_pitch, cos_pitch)
        if sin_pitch > 0:
            yaw = np.arctan2(-R[0, 1], R[1, 1])
        else:
            yaw = np.arctan2(-R[0, 1], R[1, 1])
        roll = 0
    else:
        pitch = np.arctan2(sin_pitch, cos_pitch)
        roll = np.arctan2(R[2, 1], R[2, 2])
        yaw = np.arctan2(R[1, 0], R[0, 0])
    roll_deg = normalize_angle(np.rad2deg(roll))
    pitch_deg = normalize_angle(np.rad2deg(pitch))
    yaw_deg = normalize_angle(np.rad2deg(yaw))
    return (roll_deg, pitch_deg, yaw_deg)


# --- quaternions [x, y, z, w] ---------------------------------------------

def rotation_matrix_to_quaternion(R):
    trace = np.trace(R)
    if trace > 0:
        s = 0.5 / np.sqrt(trace + 1.0)
        w = 0.25 / s
        x = (R[2, 1] - R[1, 2]) * s
        y = (R[0, 2] - R[2, 0]) * s
        z = (R[1, 0] - R[0, 1]) * s
    elif R[0, 0] > R[1, 1] and R[0, 0] > R[2, 2]:
        s = 2.0 * np.sqrt(1.0 + R[0, 0] - R[1, 1] - R[2, 2])
        w = (R[2, 1] - R[1, 2]) / s
        x = 0.25 * s
        y = (R[0, 1] + R[1, 0]) / s
        z = (R[0, 2] + R[2, 0]) / s
    elif R[1, 1] > R[2, 2]:
        s = 2.0 * np.sqrt(1.0 + R[1, 1] - R[0, 0] - R[2, 2])
        w = (R[0, 2] - R[2, 0]) / s
        x = (R[0, 1] + R[1, 0]) / s
        y = 0.25 * s
        z = (R[1, 2] + R[2, 1]) / s
    else:
        s = 2.0 * np.sqrt(1.0 + R[2, 2] - R[0, 0] - R[1, 1])
        w = (R[1, 0] - R[0, 1]) / s
        x = (R[0, 2] + R[2, 0]) / s
        y = (R[1, 2] + R[2, 1]) / s
        z = 0.25 * s
    quaternion = np.array([x, y, z, w])
    return quaternion / np.linalg.norm(quaternion)


def quaternion_to_rotation_matrix(q):
    q = np.array(q, dtype=float)
    q = q / np.linalg.norm(q)
    x, y, z, w = q
    return np.array([
        [1 - 2 * (y ** 2 + z ** 2), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x ** 2 + z ** 2), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x ** 2 + y ** 2)],
    ])


# --- axis-angle ------------------------------------------------------------

def rotation_matrix_to_axis_angle(R):
    trace = np.trace(R)
    angle = np.arccos(np.clip((trace - 1) / 2, -1, 1))
    if np.abs(angle) < 1e-10:
        return np.array([1.0, 0.0, 0.0]), 0.0
    if np.abs(angle - np.pi) < 1e-10:
        diag = np.diag(R)
        k = np.argmax(diag)
        axis = np.zeros(3)
        axis[k] = np.sqrt((R[k, k] + 1) / 2)
        if k == 0:
            axis[1] = R[0, 1] / (2 * axis[0])
            axis[2] = R[0, 2] / (2 * axis[0])
        elif k == 1:
            axis[0] = R[1, 0] / (2 * axis[1])
            axis[2] = R[1, 2] / (2 * axis[1])
        else:
            axis[0] = R[2, 0] / (2 * axis[2])
            axis[1] = R[2, 1] / (2 * axis[2])
        return axis, angle
    axis = np.array([R[2, 1] - R[1, 2], R[0, 2] - R[2, 0], R[1, 0] - R[0, 1]])
    axis = axis / (2 * np.sin(angle))
    return axis, angle


def axis_angle_to_rotation_matrix(axis, angle):
    axis = np.array(axis, dtype=float)
    axis = axis / np.linalg.norm(axis)
    K = np.array([[0, -axis[2], axis[1]],
                  [axis[2], 0, -axis[0]],
                  [-axis[1], axis[0], 0]])
    R = np.eye(3) + np.sin(angle) * K + (1 - np.cos(angle)) * (K @ K)
    return R


# --- composed conversions, always by way of a rotation matrix ------------

def tovrel_euler_to_quaternion(roll, pitch, yaw):
    R = tovrel_euler_to_rotation_matrix(roll, pitch, yaw)
    return rotation_matrix_to_quaternion(R)


def quaternion_to_tovrel_euler(q):
    R = quaternion_to_rotation_matrix(q)
    return rotation_matrix_to_tovrel_euler(R)


def tovrel_euler_to_axis_angle(roll, pitch, yaw):
    R = tovrel_euler_to_rotation_matrix(roll, pitch, yaw)
    return rotation_matrix_to_axis_angle(R)


def axis_angle_to_tovrel_euler(axis, angle):
    R = axis_angle_to_rotation_matrix(axis, angle)
    return rotation_matrix_to_tovrel_euler(R)


def standard_euler_to_quaternion(roll, pitch, yaw):
    R = standard_euler_to_rotation_matrix(roll, pitch, yaw)
    return rotation_matrix_to_quaternion(R)


def quaternion_to_standard_euler(q):
    R = quaternion_to_rotation_matrix(q)
    return rotation_matrix_to_standard_euler(R)


def standard_euler_to_axis_angle(roll, pitch, yaw):
    R = standard_euler_to_rotation_matrix(roll, pitch, yaw)
    return rotation_matrix_to_axis_angle(R)


def axis_angle_to_standard_euler(axis, angle):
    R = axis_angle_to_rotation_matrix(axis, angle)
    return rotation_matrix_to_standard_euler(R)


# --- the rigid transform ----------------------------------------------------

def star_argument_call(func, obj):
    """func(*obj) as the extension spreads an Euler triple: a tuple as it
    is, anything with __iter__ or __getitem__ through tuple(), and the
    interpreter's star-argument TypeError for everything else."""
    if type(obj) is tuple:
        return func(*obj)
    if hasattr(obj, "__iter__") or hasattr(obj, "__getitem__"):
        return func(*tuple(obj))
    raise TypeError("%s argument after * must be an iterable, not %s"
                    % (f"{func.__module__}.{func.__qualname__}()", type(obj).__name__))


class ExtrinsicParam:
    def __init__(self, euler=None, translation=None, rotation_matrix=None, axis_angle=None,
                 quaternion=None, euler_type="tovrel"):
        if euler is not None:
            if euler_type == "tovrel":
                self.rotation_matrix = star_argument_call(tovrel_euler_to_rotation_matrix, euler)
            elif euler_type == "standard":
                self.rotation_matrix = star_argument_call(standard_euler_to_rotation_matrix, euler)
            else:
                raise ValueError("euler_type must be 'tovrel' or 'standard'")
        elif rotation_matrix is not None:
            self.rotation_matrix = np.array(rotation_matrix, dtype=float)
        elif axis_angle is not None:
            axis, angle = axis_angle
            self.rotation_matrix = axis_angle_to_rotation_matrix(axis, angle)
        elif quaternion is not None:
            self.rotation_matrix = quaternion_to_rotation_matrix(quaternion)
        else:
            self.rotation_matrix = np.eye(3)
        self.tovrel_euler = np.array(rotation_matrix_to_tovrel_euler(self.rotation_matrix))
        self.standard_euler = np.array(rotation_matrix_to_standard_euler(self.rotation_matrix))
        axis, angle = rotation_matrix_to_axis_angle(self.rotation_matrix)
        self.axis = axis
        self.angle = angle
        self.quaternion = rotation_matrix_to_quaternion(self.rotation_matrix)
        if translation is not None:
            self.translation = np.array(translation, dtype=float)
        else:
            self.translation = np.zeros(3)

    @classmethod
    def from_homogeneous_matrix(cls, T):
        T = np.array(T, dtype=float)
        if T.shape != (4, 4):
            raise ValueError(f"齐次矩阵必须是4x4矩阵,当前shape: {T.shape}")
        if not np.allclose(T[3, :], [0, 0, 0, 1]):
            raise ValueError(f"齐次矩阵最后一行必须是[0, 0, 0, 1],当前为: {T[3, :]}")
        rotation_matrix = T[:3, :3]
        translation = T[:3, 3]
        return cls(rotation_matrix=rotation_matrix, translation=translation)

    def __matmul__(self, other):
        R_combined = self.rotation_matrix @ other.rotation_matrix
        t_combined = (self.rotation_matrix @ other.translation) + self.translation
        return ExtrinsicParam(rotation_matrix=R_combined, translation=t_combined)

    def inverse(self):
        inv_rotation = self.rotation_matrix.T
        inv_translation = (-inv_rotation) @ self.translation
        return ExtrinsicParam(rotation_matrix=inv_rotation, translation=inv_translation)

    def transform_point(self, point):
        point = np.array(point, dtype=float)
        return (self.rotation_matrix @ point) + self.translation

    def inverse_transform_point(self, point):
        point = np.array(point, dtype=float)
        return self.rotation_matrix.T @ (point - self.translation)

    def get_homogeneous_matrix(self):
        T = np.eye(4)
        T[:3, :3] = self.rotation_matrix
        T[:3, 3] = self.translation
        return T

    def get_axis_angle(self):
        return (self.axis, self.angle)

    def get_axis_angle_degrees(self):
        angle_deg = np.rad2deg(self.angle)
        angle_deg = normalize_angle(angle_deg)
        return (self.axis, angle_deg)

    def get_quaternion(self):
        return self.quaternion

    def get_tovrel_euler(self):
        return self.tovrel_euler

    def get_standard_euler(self):
        return self.standard_euler

    def __repr__(self):
        # each attribute is read and formatted before the next is read
        return (f"ExtrinsicParam(\n  standard_euler(RPY)={self.standard_euler}"
                f",\n  tovrel_euler(RPY)={self.tovrel_euler}"
                f",\n  translation={self.translation}"
                "\n)")
