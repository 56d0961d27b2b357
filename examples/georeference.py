"""Fold a few headings into [-180, 180], as the rotation chain does."""
import numpy as np

import TovrelFrameKit as tfk

for heading in (10.0, 190.0, -540, 725.5, np.float64(-181.0)):
    print(f"{heading!r:>22} -> {tfk.normalize_angle(heading)!r}")

heading = np.array([370.0])
tfk.normalize_angle(heading)  # folds the one-element array in place
print(f"{'array([370.])':>22} -> {heading!r}")
