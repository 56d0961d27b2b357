"""CoordinateConverter, interpolate_pos and the point chains enh_to_lidar and
lidar_to_enh.

Three kinds of check: against independent truth (pyproj's own transforms
built here, the closed-form WGS84 geometry, a slerp computed here), against
the plain-Python steps in pyref_geodetic.py bit for bit (values, dtypes,
warnings, exception types and texts), and the order of the steps observed
through recording stand-ins.  Most behaviour is checked on both the module
and the reference; checks of the module are skipped while it does not have
its geodetic part yet.
"""

import copy
import inspect
import json
import math
import os
import subprocess
import sys
import textwrap
import types
import warnings
from typing import List, Tuple, Union

import numpy as np
import pyproj
import pytest

import TovrelFrameKit as T
import pyref
import pyref_geodetic as geo
from test_extrinsic import Ext, Fresh, observe, snapshot
from test_function_objects import same_annotation
from test_lookup import Recorder
from test_module import ALL_NAMES
from test_rotation import RecordingModule, difference, outcome_difference

PY313 = sys.version_info >= (3, 13)
BUILT = hasattr(T, "lidar_to_enh")
module_only = pytest.mark.skipif(not BUILT, reason="TovrelFrameKit has no geodetic part yet")
IMPLS = [pytest.param("module", id="module", marks=module_only), pytest.param("reference", id="reference")]
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
HERE = os.path.dirname(os.path.abspath(__file__))

NAN, INF = float("nan"), float("inf")
EULER_TYPE_ERROR = "euler_type must be 'tovrel' or 'standard'"

# WGS84
A = 6378137.0
F = 1 / 298.257223563
E2 = F * (2 - F)

DEFAULT_PROJ = "+proj=tmerc +lat_0=0 +lon_0=114.0 +k=1 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m +no_defs"
CONVERTER_ATTRIBUTES = ["ecef_crs", "wgs84_crs", "proj_crs", "proj_to_wgs84", "wgs84_to_proj", "wgs84_to_ecef",
                        "ecef_to_wgs84"]


@pytest.fixture(params=IMPLS)
def impl(request):
    """The module or the reference, its namespace restored afterwards."""
    mod = T if request.param == "module" else geo
    ns = vars(mod)
    saved = list(ns.items())
    yield mod
    ns.clear()
    ns.update(saved)


def callees_module(impl):
    """The module whose name the star-argument TypeError carries."""
    return T.__name__ if impl is T else pyref.__name__


def proj_text(cm="114.0", fe="500000", fn="0", ellps="WGS84", proj="tmerc"):
    return f"+proj={proj} +lat_0=0 +lon_0={cm} +k=1 +x_0={fe} +y_0={fn} +ellps={ellps} +units=m +no_defs"


def geodetic_to_ecef(lon, lat, h):
    """Closed-form WGS84 geocentric coordinates of a longitude, latitude
    (degrees) and ellipsoidal height."""
    lam, phi = math.radians(lon), math.radians(lat)
    n = A / math.sqrt(1 - E2 * math.sin(phi) ** 2)
    return np.array([(n + h) * math.cos(phi) * math.cos(lam),
                     (n + h) * math.cos(phi) * math.sin(lam),
                     (n * (1 - E2) + h) * math.sin(phi)])


def meridian_arc(lat):
    """Length of the WGS84 meridian from the equator to a latitude (degrees),
    by Gauss-Legendre quadrature of a(1 - e^2) / (1 - e^2 sin^2 phi)^(3/2)."""
    x, w = np.polynomial.legendre.leggauss(40)
    phi_end = math.radians(lat)
    phi = (x + 1) * phi_end / 2
    return float(np.sum(w * A * (1 - E2) / (1 - E2 * np.sin(phi) ** 2) ** 1.5) * phi_end / 2)


def pyproj_chain(text=DEFAULT_PROJ, geographic=4326):
    """The four transforms, made here with pyproj alone."""
    proj = pyproj.CRS.from_proj4(text)
    geog = pyproj.CRS.from_epsg(geographic)
    ecef = pyproj.CRS.from_epsg(4978)
    make = pyproj.Transformer.from_crs
    return {"p2g": make(proj, geog, always_xy=True), "g2p": make(geog, proj, always_xy=True),
            "g2e": make(geog, ecef, always_xy=True), "e2g": make(ecef, geog, always_xy=True)}


def truth_enh_to_ecef(chain, point):
    E, N, H = point
    lon, lat = chain["p2g"].transform(E, N)
    return np.array(chain["g2e"].transform(lon, lat, H))


def truth_ecef_to_enh(chain, point):
    X, Y, Z = point
    lon, lat, H = chain["e2g"].transform(X, Y, Z)
    E, N = chain["g2p"].transform(lon, lat)
    return np.array([E, N, H])


_converters = {}


def converter(impl, **kwargs):
    """One converter per implementation and arguments, made on first use
    (construction is slow with older pyproj)."""
    key = (impl.__name__, tuple(sorted(kwargs.items())))
    if key not in _converters:
        _converters[key] = impl.CoordinateConverter(**kwargs)
    return _converters[key]


def assert_bits(actual, expected):
    d = difference(actual, expected)
    assert d is None, d


def fresh(exc):
    """A new exception like exc: raising one instance again and again would
    chain its tracebacks (and keep every frame alive)."""
    return type(exc)(*exc.args)


class Token:
    """A labelled object that is equal only to itself."""

    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return f"<{self.label}>"


# ---------------------------------------------------------------------------
# CoordinateConverter against pyproj and the WGS84 geometry
# ---------------------------------------------------------------------------

# constructor keywords, the PROJ text they give, the geographic EPSG code
CONVERTER_CASES = [
    ({}, DEFAULT_PROJ, 4326),
    ({"central_meridian": 117}, proj_text(cm="117"), 4326),
    ({"central_meridian": 120.5, "false_easting": 500000.0, "false_northing": 1000, "ellipsoid": "GRS80",
      "datum": "CGCS2000"}, proj_text(cm="120.5", fe="500000.0", fn="1000", ellps="GRS80"), 4490),
    ({"central_meridian": "111", "false_easting": 400000, "false_northing": -2000.5, "ellipsoid": "krass"},
     proj_text(cm="111", fe="400000", fn="-2000.5", ellps="krass"), 4326),
]
CONVERTER_IDS = ["default", "cm-117", "cgcs2000-grs80", "string-meridian"]

ENH_POINTS = [[500000.0, 3320000.0, 0.0], [412345.678, 3456789.012, 1234.5], [587654.3, 2200000.0, -30.25],
              [500000.0, 0.0, 0.0]]
ECEF_POINTS = [geodetic_to_ecef(lon, lat, h) for lon, lat, h in
               [(114.0, 30.0, 0.0), (113.2, 29.5, 45.0), (115.9, 31.25, -12.5), (120.0, 40.0, 3000.0)]]


@pytest.mark.parametrize("kwargs, text, geographic", CONVERTER_CASES, ids=CONVERTER_IDS)
def test_conversions_equal_pyprojs_own_transforms(impl, kwargs, text, geographic):
    conv = converter(impl, **kwargs)
    chain = pyproj_chain(text, geographic)
    for p in ENH_POINTS:
        arg = np.array(p)
        got = conv.enh_to_ecef(arg)
        assert_bits(got, truth_enh_to_ecef(chain, p))
        assert got is not conv.enh_to_ecef(arg)
        assert arg.tolist() == p
    for p in ECEF_POINTS:
        got = conv.ecef_to_enh(p)
        assert_bits(got, truth_ecef_to_enh(chain, p))
        assert got.shape == (3,) and got.dtype == np.float64


@pytest.mark.parametrize("kwargs, text, geographic", CONVERTER_CASES, ids=CONVERTER_IDS)
def test_crs_objects_and_transformers(impl, kwargs, text, geographic):
    conv = converter(impl, **kwargs)
    assert list(vars(conv)) == CONVERTER_ATTRIBUTES
    assert conv.ecef_crs.to_epsg() == 4978
    assert conv.wgs84_crs.to_epsg() == geographic
    assert conv.proj_crs.srs == text + " +type=crs"
    assert conv.proj_crs == pyproj.CRS.from_proj4(text)
    for name in CONVERTER_ATTRIBUTES[:3]:
        assert type(getattr(conv, name)) is pyproj.CRS
    for name in CONVERTER_ATTRIBUTES[3:]:
        assert type(getattr(conv, name)) is pyproj.Transformer


def test_init_again_replaces_every_attribute(impl):
    conv = impl.CoordinateConverter()
    before = dict(vars(conv))
    conv.__init__(central_meridian=117, datum="CGCS2000")
    assert list(vars(conv)) == CONVERTER_ATTRIBUTES
    assert all(vars(conv)[k] is not before[k] for k in CONVERTER_ATTRIBUTES)
    assert conv.wgs84_crs.to_epsg() == 4490
    assert conv.proj_crs.srs == proj_text(cm="117") + " +type=crs"


@pytest.mark.parametrize("kwargs, lon", [
    ({}, 114.0),
    ({"central_meridian": 117, "false_easting": 400000, "false_northing": 10000}, 117.0),
    ({"central_meridian": "120.5", "false_easting": 500000.0}, 120.5),
])
def test_central_meridian_gives_false_easting_and_meridian_arc(impl, kwargs, lon):
    conv = converter(impl, **kwargs)
    fe = float(kwargs.get("false_easting", 500000))
    fn = float(kwargs.get("false_northing", 0))
    for lat, h in [(0.0, 0.0), (0.0, 250.0), (22.5, 10.0), (30.0, -35.5), (-33.0, 1200.0), (60.5, 0.0)]:
        ecef = geodetic_to_ecef(lon, lat, h)
        enh = [fe, fn + meridian_arc(lat), h]
        np.testing.assert_allclose(conv.ecef_to_enh(ecef), enh, rtol=0, atol=1e-3)
        np.testing.assert_allclose(conv.enh_to_ecef(enh), ecef, rtol=0, atol=1e-3)
    # On the equator exactly at the false origin.
    np.testing.assert_allclose(conv.ecef_to_enh(geodetic_to_ecef(lon, 0.0, 0.0)), [fe, fn, 0.0], rtol=0, atol=1e-3)


def test_heights_and_off_meridian_points_round_trip(impl):
    conv = converter(impl)
    for lon, lat, h in [(114.5, 30.2, 45.0), (112.0, 25.0, -80.0), (116.3, 39.9, 2500.0)]:
        ecef = geodetic_to_ecef(lon, lat, h)
        enh = conv.ecef_to_enh(ecef)
        assert abs(enh[2] - h) < 1e-3
        assert (enh[0] > 500000) == (lon > 114.0)
        np.testing.assert_allclose(conv.enh_to_ecef(enh), ecef, rtol=0, atol=1e-3)


@pytest.mark.parametrize("datum, geographic", [
    ("WGS84", 4326), ("CGCS2000", 4490), ("cgcs2000", 4326), ("wgs84", 4326), ("CGCS2000 ", 4326),
    ("", 4326), (None, 4326), (4490, 4326), (b"CGCS2000", 4326),
])
def test_datum_selects_only_the_geographic_crs(impl, datum, geographic):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        conv = impl.CoordinateConverter(datum=datum)
    assert caught == []
    assert conv.ecef_crs.to_epsg() == 4978
    assert conv.wgs84_crs.to_epsg() == geographic
    assert conv.proj_crs.srs == DEFAULT_PROJ + " +type=crs"
    chain = pyproj_chain(DEFAULT_PROJ, geographic)
    assert_bits(conv.enh_to_ecef(ENH_POINTS[1]), truth_enh_to_ecef(chain, ENH_POINTS[1]))
    assert_bits(conv.ecef_to_enh(ECEF_POINTS[1]), truth_ecef_to_enh(chain, ECEF_POINTS[1]))


class Datum:
    """Logs each comparison; answers from `answers` by the other operand."""

    def __init__(self, log, answers):
        self.log, self.answers = log, answers

    def __eq__(self, other):
        self.log.append(other)
        answer = self.answers[other]
        if isinstance(answer, BaseException):
            raise fresh(answer)
        return answer

    __hash__ = None


class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, BaseException):
            raise fresh(self.value)
        return self.value


@pytest.mark.parametrize("answers, compared, geographic", [
    ({"WGS84": True}, ["WGS84"], 4326),
    ({"WGS84": False, "CGCS2000": True}, ["WGS84", "CGCS2000"], 4490),
    ({"WGS84": False, "CGCS2000": False}, ["WGS84", "CGCS2000"], 4326),
    ({"WGS84": Truth(False), "CGCS2000": Truth(True)}, ["WGS84", "CGCS2000"], 4490),
    ({"WGS84": 0, "CGCS2000": [1]}, ["WGS84", "CGCS2000"], 4490),
])
def test_datum_is_compared_with_wgs84_then_cgcs2000(impl, answers, compared, geographic):
    log = []
    conv = impl.CoordinateConverter(datum=Datum(log, answers))
    assert log == compared
    assert conv.wgs84_crs.to_epsg() == geographic


@pytest.mark.parametrize("answers", [
    {"WGS84": LookupError("no datum")},
    {"WGS84": Truth(LookupError("no datum"))},
    {"WGS84": False, "CGCS2000": Truth(LookupError("no datum"))},
])
def test_datum_comparison_errors_come_before_any_attribute(impl, answers):
    cls = impl.CoordinateConverter
    obj = cls.__new__(cls)
    with pytest.raises(LookupError, match="^no datum$"):
        obj.__init__(datum=Datum([], answers))
    assert vars(obj) == {}


@pytest.mark.parametrize("kwargs, text", [
    ({}, DEFAULT_PROJ),
    ({"central_meridian": 117}, proj_text(cm="117")),
    ({"central_meridian": 117.25}, proj_text(cm="117.25")),
    ({"central_meridian": "117.0"}, proj_text(cm="117.0")),
    ({"central_meridian": np.float64(113.5)}, proj_text(cm="113.5")),
    ({"false_easting": 500000.0}, proj_text(fe="500000.0")),
    ({"false_easting": np.int64(400000), "false_northing": -0.0}, proj_text(fe="400000", fn="-0.0")),
    ({"false_northing": 10 ** 7}, proj_text(fn="10000000")),
    ({"ellipsoid": "GRS80", "datum": "CGCS2000"}, proj_text(ellps="GRS80")),
    ({"projection_type": "merc"}, proj_text(proj="merc")),
])
def test_proj_text_holds_each_value_formatted(impl, kwargs, text):
    assert impl.CoordinateConverter(**kwargs).proj_crs.srs == text + " +type=crs"


@pytest.mark.parametrize("kwargs, text", [
    ({"ellipsoid": "CGCS2000"}, proj_text(ellps="CGCS2000")),
    ({"ellipsoid": None}, proj_text(ellps="None")),
    ({"ellipsoid": "WGS 84"}, proj_text(ellps="WGS 84")),
    ({"projection_type": None}, proj_text(proj="None")),
    ({"projection_type": "utm"}, proj_text(proj="utm")),
    ({"central_meridian": None}, proj_text(cm="None")),
    ({"false_easting": "abc"}, proj_text(fe="abc")),
])
def test_text_pyproj_rejects_raises_pyprojs_own_error(impl, kwargs, text):
    with pytest.raises(Exception) as want:
        pyproj.CRS.from_proj4(text)
    cls = impl.CoordinateConverter
    obj = cls.__new__(cls)
    with pytest.raises(Exception) as got:
        obj.__init__(**kwargs)
    assert type(got.value) is type(want.value)
    assert str(got.value) == str(want.value)
    assert got.value.args == want.value.args
    # The steps before the projected system stay done.
    assert list(vars(obj)) == ["ecef_crs", "wgs84_crs"]


# ---------------------------------------------------------------------------
# CoordinateConverter: what it calls, in which order
# ---------------------------------------------------------------------------

class Library:
    """Stands in for pyproj's CRS or Transformer: logs each attribute read
    and each call, and returns a Token named after the call."""

    def __init__(self, name, log, on_call=None):
        self._name, self._log, self._on_call = name, log, on_call

    def __getattr__(self, attr):
        if attr.startswith("__"):
            raise AttributeError(attr)
        self._log.append(("get", f"{self._name}.{attr}"))

        def call(*args, **kwargs):
            self._log.append(("call", f"{self._name}.{attr}", args, kwargs))
            if self._on_call is not None:
                self._on_call(attr, args)
            return Token(f"{self._name}.{attr}{args}")

        return call


def logging_subclass(impl, log):
    class Logged(impl.CoordinateConverter):
        def __setattr__(self, name, value):
            log.append(("set", name, value))
            object.__setattr__(self, name, value)

        def __getattribute__(self, name):
            if not name.startswith("__"):
                log.append(("read", name))
            return object.__getattribute__(self, name)

    return Logged


def test_constructor_steps_in_order(impl):
    log = []
    impl.CRS = Library("CRS", log)
    impl.Transformer = Library("Transformer", log)
    logging_subclass(impl, log)()
    tokens = {entry[1]: entry[2] for entry in log if entry[0] == "set"}
    ecef, geog, proj = tokens["ecef_crs"], tokens["wgs84_crs"], tokens["proj_crs"]
    assert (repr(ecef), repr(geog), repr(proj)) == (
        "<CRS.from_epsg(4978,)>", "<CRS.from_epsg(4326,)>", f"<CRS.from_proj4({DEFAULT_PROJ!r},)>")

    def from_crs(attr, source, target):
        return [("get", "Transformer.from_crs"), ("read", source), ("read", target),
                ("call", "Transformer.from_crs", (tokens[source], tokens[target]), {"always_xy": True}),
                ("set", attr, tokens[attr])]

    assert log == [
        ("get", "CRS.from_epsg"), ("call", "CRS.from_epsg", (4978,), {}), ("set", "ecef_crs", ecef),
        ("get", "CRS.from_epsg"), ("call", "CRS.from_epsg", (4326,), {}), ("set", "wgs84_crs", geog),
        ("get", "CRS.from_proj4"), ("call", "CRS.from_proj4", (DEFAULT_PROJ,), {}), ("set", "proj_crs", proj),
        *from_crs("proj_to_wgs84", "proj_crs", "wgs84_crs"),
        *from_crs("wgs84_to_proj", "wgs84_crs", "proj_crs"),
        *from_crs("wgs84_to_ecef", "wgs84_crs", "ecef_crs"),
        *from_crs("ecef_to_wgs84", "ecef_crs", "wgs84_crs"),
    ]
    codes = [entry[2] for entry in log if entry[:2] == ("call", "CRS.from_epsg")]
    assert [type(c) for (c,) in codes] == [int, int]


def test_constructor_looks_names_up_and_reads_the_instance_at_each_use(impl):
    log = []
    second_crs = Library("CRS2", log)
    second_transformer = Library("Transformer2", log)
    holder = {}

    def crs_called(attr, args):
        impl.CRS = second_crs  # every later use must find this one

    def transformer_called(attr, args):
        impl.Transformer = second_transformer
        object.__setattr__(holder["obj"], "wgs84_crs", "replaced")  # read back for each transformer

    impl.CRS = Library("CRS", log, crs_called)
    impl.Transformer = Library("Transformer", log, transformer_called)
    cls = impl.CoordinateConverter
    obj = holder["obj"] = cls.__new__(cls)
    obj.__init__(datum="CGCS2000")
    calls = [(e[1], e[2]) for e in log if e[0] == "call"]
    assert [name for name, _ in calls] == ["CRS.from_epsg", "CRS2.from_epsg", "CRS2.from_proj4",
                                           "Transformer.from_crs"] + ["Transformer2.from_crs"] * 3
    assert calls[1][1] == (4490,)
    sources_targets = [tuple(a if isinstance(a, str) else repr(a) for a in args) for _, args in calls[3:]]
    proj = f"<CRS2.from_proj4({DEFAULT_PROJ!r},)>"
    assert sources_targets == [
        (proj, "<CRS2.from_epsg(4490,)>"),
        ("replaced", proj),
        ("replaced", "<CRS.from_epsg(4978,)>"),
        ("<CRS.from_epsg(4978,)>", "replaced"),
    ]


class Field:
    """A constructor argument that logs how it is turned into text."""

    def __init__(self, label, log, result=None):
        self.label, self.log = label, log
        self.result = f"<{label}>" if result is None else result

    def __format__(self, spec):
        self.log.append(("format", self.label, spec))
        if isinstance(self.result, BaseException):
            raise fresh(self.result)
        return self.result

    def __str__(self):
        return "str() is not the text"

    __repr__ = __str__


FIELDS = ["central_meridian", "ellipsoid", "datum", "projection_type", "false_easting", "false_northing"]


def test_each_value_is_formatted_once_in_text_order(impl):
    log = []
    impl.CRS = Library("CRS", log)
    impl.Transformer = Library("Transformer", log)
    impl.CoordinateConverter(**{name: Field(name, log) for name in FIELDS})
    start = log.index(("get", "CRS.from_proj4"))
    order = ["projection_type", "central_meridian", "false_easting", "false_northing", "ellipsoid"]
    text = ("+proj=<projection_type> +lat_0=0 +lon_0=<central_meridian> +k=1 +x_0=<false_easting> "
            "+y_0=<false_northing> +ellps=<ellipsoid> +units=m +no_defs")
    assert log[start:start + 7] == [("get", "CRS.from_proj4")] + [("format", n, "") for n in order] + [
        ("call", "CRS.from_proj4", (text,), {})]
    assert [e for e in log if e[0] == "format"] == [("format", n, "") for n in order]  # datum never


@pytest.mark.parametrize("result, exc, message", [
    (RuntimeError("no text"), RuntimeError, "no text"),
    (5, TypeError, "__format__ must return a str, not int"),
])
def test_a_value_that_cannot_be_formatted_stops_before_from_proj4(impl, result, exc, message):
    log = []
    impl.CRS = Library("CRS", log)
    impl.Transformer = Library("Transformer", log)
    with pytest.raises(exc) as info:
        impl.CoordinateConverter(false_easting=Field("false_easting", log, result))
    assert str(info.value) == message
    assert ("get", "CRS.from_proj4") in log
    assert not any(e[0] == "call" and e[1] == "CRS.from_proj4" for e in log)
    assert [e for e in log if e[0] == "format"] == [("format", "false_easting", "")]


@pytest.mark.parametrize("missing", ["CRS", "Transformer"])
def test_missing_library_names_raise_name_error(impl, missing):
    cls = impl.CoordinateConverter
    obj = cls.__new__(cls)
    delattr(impl, missing)
    with pytest.raises(NameError) as info:
        obj.__init__()
    assert str(info.value) == f"name '{missing}' is not defined"
    assert list(vars(obj)) == ([] if missing == "CRS" else ["ecef_crs", "wgs84_crs", "proj_crs"])


# ---------------------------------------------------------------------------
# enh_to_ecef / ecef_to_enh: unpacking, transforms, np
# ---------------------------------------------------------------------------

class Counted:
    """An iterable that counts the values taken from it."""

    def __init__(self, values, fail_at=None):
        self.values, self.fail_at, self.taken = list(values), fail_at, 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.taken == self.fail_at:
            raise RuntimeError("iteration failed")
        if self.taken >= len(self.values):
            raise StopIteration
        self.taken += 1
        return self.values[self.taken - 1]


class NonIterator:
    def __iter__(self):
        return 7


class FakeTransformer:
    def __init__(self, label, log, result):
        self.label, self.log, self.result = label, log, result

    def transform(self, *args, **kwargs):
        self.log.append((self.label, args, kwargs))
        return self.result() if callable(self.result) else self.result


METHODS = {
    # method: (first transformer, its result count, second transformer, its count)
    "enh_to_ecef": ("proj_to_wgs84", 2, "wgs84_to_ecef", 3),
    "ecef_to_enh": ("ecef_to_wgs84", 3, "wgs84_to_proj", 2),
}
SAMPLE_POINT = {"enh_to_ecef": [412345.678, 3456789.012, 1234.5], "ecef_to_enh": list(ECEF_POINTS[1])}


@pytest.mark.parametrize("method", list(METHODS))
@pytest.mark.parametrize("make", [tuple, np.array, lambda p: (v for v in p), Counted, iter],
                         ids=["tuple", "array", "generator", "iterator", "list-iterator"])
def test_points_of_any_iterable_kind(impl, method, make):
    conv = converter(impl)
    point = SAMPLE_POINT[method]
    assert_bits(getattr(conv, method)(make(point)), getattr(conv, method)(list(point)))


@pytest.mark.parametrize("method", list(METHODS))
@pytest.mark.parametrize("point, exc, message, taken", [
    ([1.0, 2.0], ValueError, "not enough values to unpack (expected 3, got 2)", None),
    ([], ValueError, "not enough values to unpack (expected 3, got 0)", None),
    (np.zeros(2), ValueError, "not enough values to unpack (expected 3, got 2)", None),
    ([1.0, 2.0, 3.0, 4.0], ValueError, "too many values to unpack (expected 3)", None),
    (np.zeros(5), ValueError, "too many values to unpack (expected 3)", None),
    (Counted(range(10)), ValueError, "too many values to unpack (expected 3)", 4),
    (Counted(range(2)), ValueError, "not enough values to unpack (expected 3, got 2)", 2),
    (Counted(range(10), fail_at=2), RuntimeError, "iteration failed", 2),
    (5, TypeError, "cannot unpack non-iterable int object", None),
    (None, TypeError, "cannot unpack non-iterable NoneType object", None),
    (np.float64(3.0), TypeError, "cannot unpack non-iterable numpy.float64 object", None),
    (NonIterator(), TypeError, "iter() returned non-iterator of type 'int'", None),
], ids=lambda v: None)
def test_point_unpacking_errors(impl, method, point, exc, message, taken):
    conv = converter(impl)
    point = copy.deepcopy(point)
    with pytest.raises(exc) as info:
        getattr(conv, method)(point)
    assert str(info.value) == message
    if taken is not None:
        assert point.taken == taken


@pytest.mark.parametrize("method", list(METHODS))
@pytest.mark.parametrize("which", [0, 1])
@pytest.mark.parametrize("extra", [-1, 1, 4, "int", "non-iterator", "failing"])
def test_transform_results_unpacked_like_the_interpreter(impl, method, which, extra):
    log = []
    names = METHODS[method]
    conv = impl.CoordinateConverter.__new__(impl.CoordinateConverter)
    counts = [names[1], names[3]]
    results = [Counted(range(counts[0])), Counted(range(counts[1]))]
    expected = counts[which]
    if extra == "int":
        results[which], exc, message = 7, TypeError, "cannot unpack non-iterable int object"
    elif extra == "non-iterator":
        results[which], exc, message = NonIterator(), TypeError, "iter() returned non-iterator of type 'int'"
    elif extra == "failing":
        results[which], exc, message = Counted(range(5), fail_at=1), RuntimeError, "iteration failed"
    elif extra < 0:
        results[which] = Counted(range(expected + extra))
        exc, message = ValueError, f"not enough values to unpack (expected {expected}, got {expected + extra})"
    else:
        results[which] = Counted(range(expected + extra))
        exc, message = ValueError, f"too many values to unpack (expected {expected})"
    setattr(conv, names[0], FakeTransformer(names[0], log, results[0]))
    setattr(conv, names[2], FakeTransformer(names[2], log, results[1]))
    with pytest.raises(exc) as info:
        getattr(conv, method)([10, 20, 30])
    assert str(info.value) == message
    assert [entry[0] for entry in log] == [names[0], names[2]][: which + 1]
    if isinstance(results[which], Counted) and exc is ValueError:
        assert results[which].taken == min(expected + 1, expected + extra)


@pytest.mark.parametrize("method", list(METHODS))
def test_method_passes_values_on_and_builds_the_array_last(impl, method):
    log = []
    first, _, second, _ = METHODS[method]
    conv = impl.CoordinateConverter.__new__(impl.CoordinateConverter)
    a, b, c = Token("a"), Token("b"), Token("c")
    if method == "enh_to_ecef":
        setattr(conv, first, FakeTransformer(first, log, ("lon", "lat")))
        setattr(conv, second, FakeTransformer(second, log, (1, 2, 3)))
        expected_log = [(first, (a, b), {}), (second, ("lon", "lat", c), {})]
        expected = np.array([1, 2, 3])
    else:
        setattr(conv, first, FakeTransformer(first, log, ("lon", "lat", 3)))
        setattr(conv, second, FakeTransformer(second, log, (1, 2)))
        expected_log = [(first, (a, b, c), {}), (second, ("lon", "lat"), {})]
        expected = np.array([1, 2, 3])
    reads = []
    impl.np = RecordingModule(np, reads)
    result = getattr(conv, method)([a, b, c])
    assert log == expected_log
    assert reads == ["array"]
    assert_bits(result, expected)  # np.array without a dtype: ints stay ints
    # Without np the transforms still run, then the lookup fails.
    del impl.np
    log.clear()
    with pytest.raises(NameError) as info:
        getattr(conv, method)([a, b, c])
    assert str(info.value) == "name 'np' is not defined"
    assert log == expected_log


@pytest.mark.parametrize("method", list(METHODS))
def test_method_on_an_unbuilt_converter_raises_attribute_error(impl, method):
    conv = impl.CoordinateConverter.__new__(impl.CoordinateConverter)
    with pytest.raises(AttributeError, match=METHODS[method][0]):
        getattr(conv, method)([1.0, 2.0, 3.0])
    setattr(conv, METHODS[method][0], object())
    with pytest.raises(AttributeError, match="'object' object has no attribute 'transform'"):
        getattr(conv, method)([1.0, 2.0, 3.0])


# ---------------------------------------------------------------------------
# interpolate_pos
# ---------------------------------------------------------------------------

T0 = 1000.0


def trajectory(n=6, t0=T0, dt=0.1):
    """POS records of a vehicle near 114 E, 30 N: tovrel/standard Euler
    angles in degrees and the ECEF position in metres."""
    return [(t0 + k * dt,
             (1.0 + 0.4 * k, -2.0 + 0.25 * k, 45.0 + 1.5 * k),
             list(geodetic_to_ecef(114.0 + 1e-5 * k, 30.0 + 2e-5 * k, 50.0 + 0.1 * k)))
            for k in range(n)]


TRAJ = trajectory()
TIMES = [r[0] for r in TRAJ]
MID = (TIMES[2] + TIMES[3]) / 2


def own_pose(impl, record, euler_type="tovrel"):
    return impl.ExtrinsicParam(euler=record[1], translation=record[2], euler_type=euler_type)


def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw,
                     aw * bw - ax * bx - ay * by - az * bz])


def qpow(q, t):
    v = np.asarray(q[:3], dtype=float)
    s = np.linalg.norm(v)
    if s == 0:
        return np.array([0.0, 0.0, 0.0, 1.0])
    half = math.atan2(s, q[3])
    return np.concatenate([v / s * math.sin(t * half), [math.cos(t * half)]])


def slerp(q1, q2, alpha):
    """q1 (q1^-1 q2)^alpha along the shorter arc."""
    q1, q2 = np.asarray(q1, dtype=float), np.asarray(q2, dtype=float)
    if np.dot(q1, q2) < 0:
        q2 = -q2
    conj = q1 * [-1, -1, -1, 1]
    return qmul(q1, qpow(qmul(conj, q2), alpha))


def quaternion_of(euler, euler_type):
    f = pyref.tovrel_euler_to_quaternion if euler_type == "tovrel" else pyref.standard_euler_to_quaternion
    return f(*euler)


def assert_same_pose(got, want):
    d = difference(snapshot(got), snapshot(want))
    assert d is None, d


@pytest.mark.parametrize("euler_type", ["tovrel", "standard"])
def test_at_or_beyond_the_ends_the_records_own_pose(impl, euler_type):
    for t, record in [(T0 - 5, TRAJ[0]), (T0, TRAJ[0]), (-INF, TRAJ[0]), (TIMES[-1], TRAJ[-1]),
                      (TIMES[-1] + 5, TRAJ[-1]), (INF, TRAJ[-1]), (np.float64(TIMES[-1]), TRAJ[-1])]:
        assert_same_pose(impl.interpolate_pos(TRAJ, t, euler_type), own_pose(impl, record, euler_type))


@pytest.mark.parametrize("euler_type", ["tovrel", "standard"])
def test_interior_record_time_gives_that_record(impl, euler_type):
    for k in range(1, len(TRAJ) - 1):
        got = impl.interpolate_pos(TRAJ, TIMES[k], euler_type)
        want = own_pose(impl, TRAJ[k], euler_type)
        np.testing.assert_allclose(got.rotation_matrix, want.rotation_matrix, rtol=0, atol=1e-12)
        np.testing.assert_allclose(got.translation, TRAJ[k][2], rtol=0, atol=1e-8)


@pytest.mark.parametrize("euler_type", ["tovrel", "standard"])
@pytest.mark.parametrize("pair, alpha", [(0, 0.5), (2, 0.25), (2, 0.9), (4, 1e-3)])
def test_between_records_a_slerp_and_a_linear_translation(impl, euler_type, pair, alpha):
    t1, t2 = TIMES[pair], TIMES[pair + 1]
    t = t1 + alpha * (t2 - t1)
    exact_alpha = (t - t1) / (t2 - t1)
    got = impl.interpolate_pos(TRAJ, t, euler_type)
    q = slerp(quaternion_of(TRAJ[pair][1], euler_type), quaternion_of(TRAJ[pair + 1][1], euler_type), exact_alpha)
    np.testing.assert_allclose(got.rotation_matrix, pyref.quaternion_to_rotation_matrix(q), rtol=0, atol=1e-12)
    p1, p2 = np.array(TRAJ[pair][2]), np.array(TRAJ[pair + 1][2])
    np.testing.assert_allclose(got.translation, p1 + exact_alpha * (p2 - p1), rtol=0, atol=1e-8)
    assert type(got) is impl.ExtrinsicParam


# Two orientations whose quaternions, as the conversions give them, point
# to opposite half-spaces: the blend must take the short way round.
FLIP_EULERS = ((0.0, 0.0, 100.0), (0.0, 0.0, 140.0))


def test_flip_fixture_has_a_negative_dot_product():
    q1, q2 = (pyref.tovrel_euler_to_quaternion(*e) for e in FLIP_EULERS)
    assert np.dot(q1, q2) < -0.9


def test_shortest_arc_between_real_records(impl):
    pos = [(0.0, FLIP_EULERS[0], [0.0, 0.0, 0.0]), (1.0, FLIP_EULERS[1], [2.0, 4.0, 6.0])]
    got = impl.interpolate_pos(pos, 0.5)
    np.testing.assert_allclose(got.rotation_matrix, pyref.tovrel_euler_to_rotation_matrix(0.0, 0.0, 120.0),
                               rtol=0, atol=1e-12)
    assert_bits(got.translation, np.array([1.0, 2.0, 3.0]))


S45 = math.sin(math.pi / 4)


@pytest.mark.parametrize("q2, expected", [
    # negative dot: q2 negated, so the midpoint of identity and a quarter
    # turn about z is an eighth turn about z
    (np.array([0.0, 0.0, -S45, -S45]), [0.0, 0.0, math.sin(math.pi / 8), math.cos(math.pi / 8)]),
    # dot exactly 0 (and -0.0): q2 kept as it is
    (np.array([1.0, 0.0, 0.0, 0.0]), [S45, 0.0, 0.0, S45]),
    (np.array([-1.0, 0.0, 0.0, -0.0]), [-S45, 0.0, 0.0, S45]),
    (np.array([0.0, -1.0, 0.0, 0.0]), [0.0, -S45, 0.0, S45]),
], ids=["negative", "zero", "negative-zero", "zero-y"])
def test_shortest_arc_flip_only_for_a_negative_dot(impl, q2, expected):
    made = Recorder("ExtrinsicParam")
    impl.ExtrinsicParam = made
    impl.tovrel_euler_to_quaternion = lambda r, p, y: {0: np.array([0.0, 0.0, 0.0, 1.0]), 1: q2}[r]
    pos = [(0.0, (0, 0, 0), [0.0, 0.0, 0.0]), (1.0, (1, 0, 0), [0.0, 0.0, 0.0])]
    impl.interpolate_pos(pos, 0.5)
    ((args, kwargs),) = made.calls
    np.testing.assert_allclose(kwargs["quaternion"], expected, rtol=0, atol=1e-15)


def normalised(q):
    q = np.asarray(q, dtype=float)
    return q / np.linalg.norm(q)


@pytest.mark.parametrize("angle, alpha, linear", [
    (5e-7, 0.25, True), (5e-7, 0.9, True), (2e-6, 0.25, False), (0.3, 0.25, False), (1.2, 0.7, False),
])
def test_blend_weights(impl, angle, alpha, linear):
    # q1 the identity, q2 a turn about z whose quaternion is `angle` away
    q2 = np.array([0.0, 0.0, math.sin(angle), math.cos(angle)])
    made = Recorder("ExtrinsicParam")
    impl.ExtrinsicParam = made
    impl.tovrel_euler_to_quaternion = lambda r, p, y: Q_ID if r == 0 else q2
    pos = [(0.0, (0, 0, 0), [0.0, 0.0, 0.0]), (1.0, (1, 0, 0), [0.0, 0.0, 0.0])]
    impl.interpolate_pos(pos, alpha)
    ((_, kwargs),) = made.calls
    if linear:
        expected = normalised((1 - alpha) * Q_ID + alpha * q2)
    else:
        expected = [0.0, 0.0, math.sin(alpha * angle), math.cos(alpha * angle)]
    np.testing.assert_allclose(kwargs["quaternion"], expected, rtol=0, atol=1e-15)


def test_same_orientation_blends_linearly(impl):
    pos = [(0.0, (10.0, 20.0, 30.0), [0.0, 0.0, 0.0]), (2.0, (10.0, 20.0, 30.0), [4.0, -2.0, 1.0])]
    for t in [0.5, 1.0, 1.999]:
        got = impl.interpolate_pos(pos, t)
        np.testing.assert_allclose(got.rotation_matrix, pyref.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0),
                                   rtol=0, atol=1e-14)
        np.testing.assert_allclose(got.translation, np.array([4.0, -2.0, 1.0]) * t / 2, rtol=0, atol=1e-14)


def test_nan_times_fall_back_to_the_first_nan_difference(impl):
    # NaN gps_time: the first record.
    assert_same_pose(impl.interpolate_pos(TRAJ, NAN), own_pose(impl, TRAJ[0]))
    assert_same_pose(impl.interpolate_pos(TRAJ, np.float64("nan"), "standard"), own_pose(impl, TRAJ[0], "standard"))
    # A NaN record time that leaves the time unenclosed: that record, not the
    # nearest finite one.
    pos = [(t, e, p) for t, (_, e, p) in zip([0.0, 1.0, NAN, 3.0, 4.0], TRAJ)]
    assert_same_pose(impl.interpolate_pos(pos, 2.0), own_pose(impl, pos[2]))
    assert_same_pose(impl.interpolate_pos(pos, 1.2), own_pose(impl, pos[2]))
    # A later pair still encloses 3.5 and is blended.
    assert_same_pose(impl.interpolate_pos(pos, 3.5), impl.interpolate_pos(pos[3:], 3.5))


def test_single_record_always_gives_its_pose(impl):
    single = TRAJ[:1]
    for t in [T0 - 1, T0, T0 + 1, NAN, INF]:
        assert_same_pose(impl.interpolate_pos(single, t, "standard"), own_pose(impl, TRAJ[0], "standard"))


@pytest.mark.parametrize("times, t, pair", [
    ([0.0, 10.0, 5.0, 20.0], 7.0, 0),
    ([0.0, 10.0, 5.0, 20.0], 15.0, 2),
    ([0.0, 10.0, 5.0, 20.0], -1.0, "first"),
    ([10.0, 0.0, 20.0], 5.0, "first"),
    ([0.0, 30.0, 20.0], 25.0, "last"),
    ([0.0, 30.0, 10.0, 20.0, 5.0, 40.0], 7.0, 0),
    ([0.0, 3.0, 1.0, 2.0, 9.0, 5.0], 4.0, 3),
])
def test_unsorted_records_clamp_by_list_ends_and_blend_the_first_enclosing_pair(impl, times, t, pair):
    pos = [(tk, e, p) for tk, (_, e, p) in zip(times, TRAJ)]
    got = impl.interpolate_pos(pos, t)
    if pair == "first":
        assert_same_pose(got, own_pose(impl, pos[0]))
    elif pair == "last":
        assert_same_pose(got, own_pose(impl, pos[-1]))
    else:
        assert_same_pose(got, impl.interpolate_pos(pos[pair:pair + 2], t))


def test_time_and_container_types(impl):
    want = impl.interpolate_pos(TRAJ, MID)
    as_f64 = [(np.float64(t), e, p) for t, e, p in TRAJ]
    assert_same_pose(impl.interpolate_pos(as_f64, np.float64(MID)), want)
    assert_same_pose(impl.interpolate_pos(as_f64, MID), want)
    assert_same_pose(impl.interpolate_pos(tuple(TRAJ), MID), want)
    assert_same_pose(impl.interpolate_pos([list(r) + ["extra", None] for r in TRAJ], MID), want)
    arrays = [(t, np.array(e), np.array(p)) for t, e, p in TRAJ]
    kept = copy.deepcopy(arrays)
    assert_same_pose(impl.interpolate_pos(arrays, MID), want)
    assert_same_pose(impl.interpolate_pos(arrays, T0), own_pose(impl, arrays[0]))
    assert difference(arrays, kept) is None  # the records are only read
    # Whole-number times: the fraction is a float all the same.
    ints = [(10 * k, (5 * k, 0, 0), [k, 2 * k, 3 * k]) for k in range(3)]
    got = impl.interpolate_pos(ints, 15)
    assert_bits(got.translation, np.array([1.5, 3.0, 4.5]))
    np.testing.assert_allclose(got.rotation_matrix, pyref.tovrel_euler_to_rotation_matrix(7.5, 0, 0),
                               rtol=0, atol=1e-14)


def test_records_with_none_fields(impl):
    pos = [(0.0, None, None), (1.0, (10.0, 0.0, 0.0), [1.0, 1.0, 1.0]), (2.0, None, None)]
    for t in [-1.0, 0.0, 2.0, 5.0]:
        # euler_type is not looked at when there are no angles.
        got = impl.interpolate_pos(pos, t, "bogus")
        assert_bits(got.rotation_matrix, np.eye(3))
        assert_bits(got.translation, np.zeros(3))
    with pytest.raises(TypeError) as info:
        impl.interpolate_pos(pos, 0.5)
    assert str(info.value) == (
        f"{callees_module(impl)}.tovrel_euler_to_quaternion() argument after * must be an iterable, not NoneType")


BLEND_T = 0.5
PAIR = [(0.0, (1.0, 2.0, 3.0), [0.0, 0.0, 0.0]), (1.0, (4.0, 5.0, 6.0), [1.0, 1.0, 1.0])]


def _with(index, field, value, base=PAIR):
    out = [list(r) for r in base]
    out[index][field] = value
    return [tuple(r) for r in out]


@pytest.mark.parametrize("args, exc, message", [
    (([], 1.0), IndexError, "list index out of range"),
    (((), 1.0), IndexError, "list index out of range"),  # from the list of times
    ((5, 1.0), TypeError, "'int' object is not iterable"),
    (([5], 1.0), TypeError, "'int' object is not subscriptable"),
    (([()], 1.0), IndexError, "tuple index out of range"),
    (([(0.0,)], -1.0), IndexError, "tuple index out of range"),
    (([(0.0, (0, 0, 0))], -1.0), IndexError, "tuple index out of range"),
    (({(0.0,), (1.0,)}, 0.5), TypeError, "'set' object is not subscriptable"),
    ((PAIR, "x"), TypeError, "'<=' not supported between instances of 'str' and 'float'"),
    ((PAIR, None), TypeError, "'<=' not supported between instances of 'NoneType' and 'float'"),
    (([(0.0, (0, 0, 0), [0, 0, 0]), (NAN, (0, 0, 0), [0, 0, 0]), (5.0, (0, 0, 0), [0, 0, 0]),
       (5.0, (0, 0, 0), [0, 0, 0]), (9.0, (0, 0, 0), [0, 0, 0])], 5.0), ZeroDivisionError, "float division by zero"),
    (([(0, (0, 0, 0), [0, 0, 0]), (NAN, (0, 0, 0), [0, 0, 0]), (5, (0, 0, 0), [0, 0, 0]),
       (5, (0, 0, 0), [0, 0, 0]), (9, (0, 0, 0), [0, 0, 0])], 5), ZeroDivisionError, "division by zero"),
    ((_with(1, 1, (1.0, 2.0)), BLEND_T), TypeError,
     "tovrel_euler_to_quaternion() missing 1 required positional argument: 'yaw'"),
    ((_with(0, 1, (1.0, 2.0, 3.0, 4.0)), BLEND_T, "standard"), TypeError,
     "standard_euler_to_quaternion() takes 3 positional arguments but 4 were given"),
    ((_with(0, 1, (1.0, 2.0)), -1.0), TypeError,
     "tovrel_euler_to_rotation_matrix() missing 1 required positional argument: 'yaw'"),
    # translations go to np.array without a dtype: None stays an object
    ((_with(1, 2, None), BLEND_T), TypeError, "unsupported operand type(s) for -: 'NoneType' and 'float'"),
    ((_with(0, 2, None), BLEND_T), TypeError, "unsupported operand type(s) for -: 'float' and 'NoneType'"),
    ((PAIR, BLEND_T, "Tovrel"), ValueError, EULER_TYPE_ERROR),
    ((PAIR, BLEND_T, None), ValueError, EULER_TYPE_ERROR),
    ((PAIR, -1.0, "Tovrel"), ValueError, EULER_TYPE_ERROR),
    ((PAIR, 1.0, "STANDARD"), ValueError, EULER_TYPE_ERROR),
    ((PAIR, NAN, "tovrel "), ValueError, EULER_TYPE_ERROR),
], ids=lambda v: None)
def test_interpolate_pos_error_texts(impl, args, exc, message):
    with pytest.raises(exc) as info:
        impl.interpolate_pos(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("path, t, euler_type, callee", [
    ("blend", BLEND_T, "tovrel", "tovrel_euler_to_quaternion"),
    ("blend", BLEND_T, "standard", "standard_euler_to_quaternion"),
    ("end", -1.0, "tovrel", "tovrel_euler_to_rotation_matrix"),
    ("end", 3.0, "standard", "standard_euler_to_rotation_matrix"),
    ("fallback", NAN, "tovrel", "tovrel_euler_to_rotation_matrix"),
])
@pytest.mark.parametrize("euler, type_name", [(5.0, "float"), (np.float64(5.0), "float64"), (7, "int")])
def test_euler_field_that_is_not_iterable(impl, path, t, euler_type, callee, euler, type_name):
    # the record the path reads its angles from (the blend fails on q2)
    pos = _with(1 if path == "blend" or t > 1 else 0, 1, euler)
    with pytest.raises(TypeError) as info:
        impl.interpolate_pos(pos, t, euler_type)
    if isinstance(euler, np.generic):
        # A NumPy scalar has __getitem__, so it is turned into a tuple and
        # fails as not iterable.
        assert str(info.value) == "'numpy.float64' object is not iterable"
    else:
        assert str(info.value) == (
            f"{callees_module(impl)}.{callee}() argument after * must be an iterable, not {type_name}")


def test_iterator_as_records_is_exhausted_then_fails_on_indexing(impl):
    for t in [T0 - 1, MID]:
        it = iter(TRAJ)
        with pytest.raises(TypeError) as info:
            impl.interpolate_pos(it, t)
        assert str(info.value) == "'list_iterator' object is not subscriptable"
        assert list(it) == []
    with pytest.raises(TypeError) as info:
        impl.interpolate_pos((r for r in TRAJ), MID)
    assert str(info.value) == "'generator' object is not subscriptable"


class EulerType:
    """An euler_type that logs its comparisons and answers from `answers`."""

    def __init__(self, log, answers):
        self.log, self.answers = log, answers

    def __eq__(self, other):
        self.log.append(("==", other))
        answer = self.answers.get(other, False)
        if isinstance(answer, BaseException):
            raise fresh(answer)
        return answer

    __hash__ = None


@pytest.fixture
def stand_ins(impl):
    """Recorders in place of both quaternion conversions and the class."""
    impl.tovrel_euler_to_quaternion = Recorder("tovrel", target=pyref.tovrel_euler_to_quaternion)
    impl.standard_euler_to_quaternion = Recorder("standard", target=pyref.standard_euler_to_quaternion)
    impl.ExtrinsicParam = Recorder("ExtrinsicParam")
    return impl


@pytest.mark.parametrize("euler_type", ["Tovrel", "STANDARD", "tovrel ", "", None, 0, b"tovrel", ["tovrel"]])
def test_blending_rejects_other_euler_types_before_any_conversion(stand_ins, euler_type):
    impl = stand_ins
    with pytest.raises(ValueError) as info:
        impl.interpolate_pos(TRAJ, MID, euler_type)
    assert str(info.value) == EULER_TYPE_ERROR
    assert info.value.args == (EULER_TYPE_ERROR,)
    assert impl.tovrel_euler_to_quaternion.calls == []
    assert impl.standard_euler_to_quaternion.calls == []
    assert impl.ExtrinsicParam.calls == []


@pytest.mark.parametrize("answers, compared, outcome", [
    ({"tovrel": True}, ["tovrel"], "tovrel"),
    ({"standard": True}, ["tovrel", "standard"], "standard"),
    ({"tovrel": Truth(False), "standard": Truth(True)}, ["tovrel", "standard"], "standard"),
    ({"tovrel": 0, "standard": ()}, ["tovrel", "standard"], ValueError),
    ({"tovrel": LookupError("eq")}, ["tovrel"], LookupError),
    ({"tovrel": False, "standard": Truth(LookupError("truth"))}, ["tovrel", "standard"], LookupError),
])
def test_blending_compares_euler_type_with_tovrel_then_standard(stand_ins, answers, compared, outcome):
    impl = stand_ins
    log = []
    euler_type = EulerType(log, answers)
    if isinstance(outcome, str):
        impl.interpolate_pos(TRAJ, MID, euler_type)
        used = getattr(impl, f"{outcome}_euler_to_quaternion")
        assert [args for args, _ in used.calls] == [TRAJ[2][1], TRAJ[3][1]]
    else:
        with pytest.raises(outcome):
            impl.interpolate_pos(TRAJ, MID, euler_type)
        assert impl.tovrel_euler_to_quaternion.calls == impl.standard_euler_to_quaternion.calls == []
    assert log == [("==", c) for c in compared]


def test_fraction_is_computed_before_euler_type_is_checked(stand_ins):
    impl = stand_ins
    pos = [(0.0, (0, 0, 0), [0, 0, 0]), (NAN, (0, 0, 0), [0, 0, 0]), (5.0, (0, 0, 0), [0, 0, 0]),
           (5.0, (0, 0, 0), [0, 0, 0]), (9.0, (0, 0, 0), [0, 0, 0])]
    log = []
    with pytest.raises(ZeroDivisionError):
        impl.interpolate_pos(pos, 5.0, EulerType(log, {}))
    assert log == []


class Time:
    """A time that logs its comparisons and subtractions."""

    def __init__(self, label, value, log):
        self.label, self.value, self.log = label, value, log

    @staticmethod
    def _v(other):
        return other.value if isinstance(other, Time) else other

    def _note(self, op, other):
        self.log.append((op, self.label, other.label if isinstance(other, Time) else other))

    def __le__(self, other):
        self._note("<=", other)
        return self.value <= self._v(other)

    def __ge__(self, other):
        self._note(">=", other)
        return self.value >= self._v(other)

    def __sub__(self, other):
        self._note("-", other)
        return self.value - self._v(other)


class Record:
    def __init__(self, label, fields, log):
        self.label, self.fields, self.log = label, fields, log

    def __getitem__(self, k):
        self.log.append(("field", self.label, k))
        return self.fields[k]


class Records:
    """Records that log iteration and indexing (no __len__)."""

    def __init__(self, records, log):
        self.records, self.log = records, log

    def __iter__(self):
        self.log.append(("iter",))
        return iter(self.records)

    def __getitem__(self, k):
        self.log.append(("index", k, type(k)))
        return self.records[k]


def logged_inputs(values, log):
    times = [Time(f"t{k}", v, log) for k, v in enumerate(values)]
    records = [Record(f"r{k}", (times[k], (k, 2 * k, 3 * k), [k, k, k]), log) for k in range(len(values))]
    return Records(records, log)


def logging_stand_ins(impl, log):
    def conversion(name):
        def convert(*args):
            log.append((name, args))
            return np.array([0.0, 0.0, 0.0, 1.0]) if args[0] % 2 == 0 else np.array([0.0, 0.0, 0.6, 0.8])
        return convert

    impl.tovrel_euler_to_quaternion = conversion("tovrel")
    impl.standard_euler_to_quaternion = conversion("standard")

    def make(*args, **kwargs):
        log.append(("ExtrinsicParam", args, list(kwargs)))
        return "pose"

    impl.ExtrinsicParam = make


def collected(n):
    return [("iter",)] + [("field", f"r{k}", 0) for k in range(n)]


def test_blending_steps_in_order(impl):
    log = []
    logging_stand_ins(impl, log)
    pos = logged_inputs([0.0, NAN, 5.0, 1.0, 3.0], log)
    et = EulerType(log, {"tovrel": True})
    assert impl.interpolate_pos(pos, Time("g", 2.0, log), et) == "pose"
    assert log == collected(5) + [
        ("<=", "g", "t0"), (">=", "g", "t4"),
        ("<=", "t0", "g"), ("<=", "g", "t1"),  # NaN: the pair fails on its second half
        ("<=", "t1", "g"),                     # first half false: times[i + 1] is not compared
        ("<=", "t2", "g"),
        ("<=", "t3", "g"), ("<=", "g", "t4"),  # encloses
        ("-", "g", "t3"), ("-", "t4", "t3"),
        ("==", "tovrel"),
        ("index", 3, int), ("field", "r3", 1), ("tovrel", (3, 6, 9)),
        ("index", 4, int), ("field", "r4", 1), ("tovrel", (4, 8, 12)),
        ("index", 3, int), ("field", "r3", 2), ("index", 4, int), ("field", "r4", 2),
        ("ExtrinsicParam", (), ["quaternion", "translation"]),
    ]


@pytest.mark.parametrize("g, end", [(-1.0, 0), (0.0, 0), (3.0, -1), (7.0, -1)])
def test_clamp_steps_in_order(impl, g, end):
    log = []
    logging_stand_ins(impl, log)
    pos = logged_inputs([0.0, 1.0, 3.0], log)
    assert impl.interpolate_pos(pos, Time("g", g, log), "x") == "pose"
    clamps = [("<=", "g", "t0")] if end == 0 else [("<=", "g", "t0"), (">=", "g", "t2")]
    label = "r0" if end == 0 else "r2"
    assert log == collected(3) + clamps + [
        ("index", end, int), ("field", label, 1), ("index", end, int), ("field", label, 2),
        ("ExtrinsicParam", (), ["euler", "translation", "euler_type"]),
    ]


def test_fallback_steps_in_order(impl):
    log = []
    logging_stand_ins(impl, log)
    pos = logged_inputs([0.0, 1.0, 3.0], log)
    reads = []
    impl.np = RecordingModule(np, reads)
    assert impl.interpolate_pos(pos, Time("g", NAN, log), "x") == "pose"
    intp = type(np.argmin([0.0]))
    assert log == collected(3) + [
        ("<=", "g", "t0"), (">=", "g", "t2"),
        ("<=", "t0", "g"), ("<=", "t1", "g"),
        # np.array(times) - gps_time, element by element
        ("-", "t0", "g"), ("-", "t1", "g"), ("-", "t2", "g"),
        ("index", 0, intp), ("field", "r0", 1), ("index", 0, intp), ("field", "r0", 2),
        ("ExtrinsicParam", (), ["euler", "translation", "euler_type"]),
    ]
    assert reads == ["argmin", "abs", "array"]


def test_constructor_called_with_keywords_only(stand_ins):
    impl = stand_ins
    made = impl.ExtrinsicParam
    # ends and fallback: the record's own fields, unchanged, then euler_type
    for t, record in [(T0 - 1, TRAJ[0]), (TIMES[-1], TRAJ[-1]), (NAN, TRAJ[0])]:
        assert impl.interpolate_pos(TRAJ, t, "standard") == ("ExtrinsicParam", len(made.calls))
        args, kwargs = made.calls[-1]
        assert args == () and list(kwargs) == ["euler", "translation", "euler_type"]
        assert kwargs["euler"] is record[1] and kwargs["translation"] is record[2]
        assert kwargs["euler_type"] == "standard"
    # blend: the quaternion and the translation, no euler_type
    impl.interpolate_pos(TRAJ, MID, "standard")
    args, kwargs = made.calls[-1]
    assert args == () and list(kwargs) == ["quaternion", "translation"]
    q = slerp(quaternion_of(TRAJ[2][1], "standard"), quaternion_of(TRAJ[3][1], "standard"), 0.5)
    assert kwargs["quaternion"].dtype == np.float64
    np.testing.assert_allclose(kwargs["quaternion"], q, rtol=0, atol=1e-12)
    assert kwargs["translation"].dtype == np.float64
    # ints in both translations stay ints until the fraction scales them
    ints = [(0, (0, 0, 0), [0, 0, 0]), (4, (0, 0, 0), [4, 8, 12])]
    impl.interpolate_pos(ints, 1)
    _, kwargs = made.calls[-1]
    assert_bits(kwargs["translation"], np.array([1.0, 2.0, 3.0]))


def test_each_conversion_and_the_class_looked_up_at_each_use(impl):
    second = Recorder("second", target=pyref.tovrel_euler_to_quaternion)

    def first(*args):
        impl.tovrel_euler_to_quaternion = second
        return pyref.tovrel_euler_to_quaternion(*args)

    impl.tovrel_euler_to_quaternion = first
    impl.interpolate_pos(TRAJ, MID)
    assert [args for args, _ in second.calls] == [TRAJ[3][1]]

    # A missing name fails only on the path that uses it.
    del impl.standard_euler_to_quaternion
    with pytest.raises(NameError) as info:
        impl.interpolate_pos(TRAJ, MID, "standard")
    assert str(info.value) == "name 'standard_euler_to_quaternion' is not defined"
    impl.interpolate_pos(TRAJ, T0, "standard")
    del impl.tovrel_euler_to_quaternion
    impl.interpolate_pos(TRAJ, NAN)
    with pytest.raises(NameError) as info:
        impl.interpolate_pos(TRAJ, MID)
    assert str(info.value) == "name 'tovrel_euler_to_quaternion' is not defined"

    impl.tovrel_euler_to_quaternion = pyref.tovrel_euler_to_quaternion
    del impl.ExtrinsicParam
    for t in [T0, MID, NAN]:
        with pytest.raises(NameError) as info:
            impl.interpolate_pos(TRAJ, t)
        assert str(info.value) == "name 'ExtrinsicParam' is not defined"
    impl.ExtrinsicParam = Recorder("other")
    assert impl.interpolate_pos(TRAJ, MID) == ("other", 1)


Q_ID = np.array([0.0, 0.0, 0.0, 1.0])
LINEAR = ["dot", "clip", "dot", "arccos", "linalg", "linalg.norm", "array", "array"]
SLERP = ["dot", "clip", "dot", "arccos", "sin", "sin", "sin", "sin", "linalg", "linalg.norm", "array", "array"]


@pytest.mark.parametrize("q2, reads", [
    (Q_ID, LINEAR),
    (np.array([0.0, 0.0, math.sin(5e-7), math.cos(5e-7)]), LINEAR),
    (np.array([0.0, 0.0, math.sin(2e-6), math.cos(2e-6)]), SLERP),
    (np.array([0.0, 0.0, 0.6, 0.8]), SLERP),
    (np.array([0.0, 0.0, -0.6, -0.8]), SLERP),
    (np.array([NAN, 0.0, 0.0, 1.0]), SLERP),
], ids=["equal", "below-threshold", "above-threshold", "apart", "flipped", "nan"])
def test_numpy_routines_read_per_blend(impl, q2, reads):
    impl.ExtrinsicParam = Recorder("ExtrinsicParam")
    impl.tovrel_euler_to_quaternion = lambda r, p, y: Q_ID if r == 0 else q2
    pos = [(0.0, (0, 0, 0), [0.0, 0.0, 0.0]), (1.0, (1, 0, 0), [1.0, 1.0, 1.0])]
    log = []
    impl.np = RecordingModule(np, log)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        impl.interpolate_pos(pos, 0.25)
    assert log == reads
    # the ends read no NumPy of their own
    log.clear()
    impl.interpolate_pos(pos, 0.0)
    impl.interpolate_pos(pos, 1.0)
    assert log == []
    # and without np the blend fails after both conversions
    del impl.np
    calls = []
    impl.tovrel_euler_to_quaternion = lambda *a: calls.append(a) or Q_ID
    with pytest.raises(NameError) as info:
        impl.interpolate_pos(pos, 0.25)
    assert str(info.value) == "name 'np' is not defined"
    assert calls == [(0, 0, 0), (1, 0, 0)]
    impl.interpolate_pos(pos, 0.0)


class Interrupting:
    """A record whose field 0 raises KeyboardInterrupt from a given call on."""

    def __init__(self, fields, exc):
        self.fields, self.exc = fields, exc

    def __getitem__(self, k):
        if k == 0 and self.exc is not None:
            raise self.exc
        return self.fields[k]


def test_keyboard_interrupt_from_records_and_times_passes_through(impl):
    stop = KeyboardInterrupt("from a record")
    pos = [Interrupting(r, None) for r in TRAJ] * 50 + [Interrupting(TRAJ[0], stop)]
    with pytest.raises(KeyboardInterrupt) as info:
        impl.interpolate_pos(pos, MID)
    assert info.value is stop

    class Alarm:
        def __init__(self, value):
            self.value = value

        def __le__(self, other):
            raise stop

        __ge__ = __le__

    with pytest.raises(KeyboardInterrupt) as info:
        impl.interpolate_pos([(Alarm(0.0), (0, 0, 0), [0, 0, 0])] * 3, 1.0)
    assert info.value is stop


# A call that runs long with no Python code of its own: record times whose
# comparisons or field reads are C-level callables, so only the loops of
# interpolate_pos themselves can notice a pending interrupt.
_LONG_CALL = textwrap.dedent("""
    import functools, json, signal, sys, threading, time, _thread
    which, loop, how = sys.argv[1:4]
    if which == "module":
        import TovrelFrameKit as M
    else:
        import pyref_geodetic as M

    if loop == "collect":
        class Slow:  # every field read is a sum over a million ints
            __getitem__ = staticmethod(functools.partial(sum, (1,) * 10 ** 6))
        pos, t = [Slow()] * 100000, 0.5
    else:
        prefix = (0,) * 10 ** 6  # every comparison walks the whole prefix
        low, t, high = prefix + (0,), prefix + (1,), prefix + (2,)
        pos = [(low, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))] * 100000 + [(high, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]

    # A shell that started us in the background leaves SIGINT ignored, and
    # interrupt_main() then does nothing: handle it as Python does by default.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    poked = []
    if how == "signal":
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
    else:
        def poke():
            time.sleep(0.3)
            poked.append(True)
            _thread.interrupt_main()
        threading.Thread(target=poke, daemon=True).start()
    start = time.monotonic()
    try:
        M.interpolate_pos(pos, t)
        raised = None
    except BaseException as exc:
        raised = type(exc).__name__
    print(json.dumps({"raised": raised, "elapsed": time.monotonic() - start, "poked": bool(poked)}))
""")


@pytest.mark.parametrize("how", ["signal", "thread"])
@pytest.mark.parametrize("loop", ["collect", "search"])
@pytest.mark.parametrize("which", IMPLS)
def test_a_long_call_is_ended_by_keyboard_interrupt(which, loop, how):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    try:
        proc = subprocess.run([sys.executable, "-c", _LONG_CALL, which, loop, how], cwd=HERE, env=env,
                              capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        proc = None
    if proc is None:
        pytest.fail(f"{loop}/{how}: the call was not ended within 30 s", pytrace=False)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    assert out["raised"] == "KeyboardInterrupt"
    assert out["elapsed"] < 5.0
    if how == "thread":
        assert out["poked"]  # the other thread got the interpreter lock meanwhile


# ---------------------------------------------------------------------------
# Point chains
# ---------------------------------------------------------------------------

class FakeConverter:
    def __init__(self, log, before=None):
        self.log, self.before = log, before
        self.ecef, self.enh = Token("ecef from converter"), Token("enh from converter")

    def enh_to_ecef(self, *args, **kwargs):
        self.log.append(("enh_to_ecef", args, kwargs))
        if self.before:
            self.before()
        return self.ecef

    def ecef_to_enh(self, *args, **kwargs):
        self.log.append(("ecef_to_enh", args, kwargs))
        return self.enh


class FakePose:
    def __init__(self, log):
        self.log = log
        self.composed = FakeComposed(log)

    def __matmul__(self, other):
        self.log.append(("@", other))
        return self.composed


class FakeComposed:
    def __init__(self, log):
        self.log = log
        self.forward, self.back = Token("forward"), Token("back")

    def transform_point(self, *args, **kwargs):
        self.log.append(("transform_point", args, kwargs))
        return self.forward

    def inverse_transform_point(self, *args, **kwargs):
        self.log.append(("inverse_transform_point", args, kwargs))
        return self.back


def fake_interpolation(log, pose, label="interpolate_pos"):
    def interpolate(*args, **kwargs):
        log.append((label, args, kwargs))
        return pose
    return interpolate


@pytest.mark.parametrize("euler_type", [None, "standard", Token("any euler_type")])
@pytest.mark.parametrize("by_keyword", [False, True])
def test_chain_steps_in_order(impl, euler_type, by_keyword):
    log = []
    pose = FakePose(log)
    conv = FakeConverter(log)
    impl.interpolate_pos = fake_interpolation(log, pose)
    point, t, calib, pos = Token("point"), Token("time"), Token("calibration"), Token("records")
    et = () if euler_type is None else (euler_type,)
    expected_et = "tovrel" if euler_type is None else euler_type

    def call(name, first):
        if by_keyword:
            kw = dict(zip(["gps_time", "lidar_to_imu", "pos_data", "converter"], [t, calib, pos, conv]))
            kw.update({first: point})
            if et:
                kw["euler_type"] = et[0]
            return getattr(impl, name)(**kw)
        return getattr(impl, name)(point, t, calib, pos, conv, *et)

    assert call("enh_to_lidar", "enh_point") is pose.composed.back
    assert log == [
        ("enh_to_ecef", (point,), {}),
        ("interpolate_pos", (pos, t, expected_et), {}),
        ("@", calib),
        ("inverse_transform_point", (conv.ecef,), {}),
    ]
    log.clear()
    assert call("lidar_to_enh", "lidar_point") is conv.enh
    assert log == [
        ("interpolate_pos", (pos, t, expected_et), {}),
        ("@", calib),
        ("transform_point", (point,), {}),
        ("ecef_to_enh", (pose.composed.forward,), {}),
    ]


def test_chains_look_interpolate_pos_up_at_its_call(impl):
    log = []
    pose = FakePose(log)

    def rebind():
        impl.interpolate_pos = fake_interpolation(log, pose, "rebound")

    impl.interpolate_pos = fake_interpolation(log, pose, "original")
    impl.enh_to_lidar([0, 0, 0], 1.0, None, [], FakeConverter(log, before=rebind))
    assert [e[0] for e in log] == ["enh_to_ecef", "rebound", "@", "inverse_transform_point"]
    del impl.interpolate_pos
    for name in ["enh_to_lidar", "lidar_to_enh"]:
        log.clear()
        with pytest.raises(NameError) as info:
            getattr(impl, name)([0, 0, 0], 1.0, None, [], FakeConverter(log))
        assert str(info.value) == "name 'interpolate_pos' is not defined"
        assert log == ([("enh_to_ecef", ([0, 0, 0],), {})] if name == "enh_to_lidar" else [])


def test_chain_failures_stop_the_later_steps(impl):
    log = []
    pose = FakePose(log)
    impl.interpolate_pos = fake_interpolation(log, pose)

    with pytest.raises(AttributeError) as info:
        impl.enh_to_lidar([0, 0, 0], 1.0, None, [], object())
    assert str(info.value) == "'object' object has no attribute 'enh_to_ecef'"
    assert log == []

    class Failing:
        def enh_to_ecef(self, p):
            raise ArithmeticError("no ECEF")

    with pytest.raises(ArithmeticError, match="no ECEF"):
        impl.enh_to_lidar([0, 0, 0], 1.0, None, [], Failing())
    assert log == []

    with pytest.raises(AttributeError) as info:
        impl.lidar_to_enh([0, 0, 0], 1.0, None, [], object())
    assert str(info.value) == "'object' object has no attribute 'ecef_to_enh'"
    assert [e[0] for e in log] == ["interpolate_pos", "@", "transform_point"]


def test_chain_errors_from_the_real_steps(impl):
    conv = FakeConverter([])
    calib = impl.ExtrinsicParam(euler=[1.0, 2.0, 3.0])
    with pytest.raises(IndexError, match="^list index out of range$"):
        impl.lidar_to_enh([0, 0, 0], 1.0, calib, [], conv)
    assert conv.log == []
    with pytest.raises(ValueError) as info:
        impl.lidar_to_enh([0, 0, 0], T0 - 1, calib, TRAJ, conv, "Tovrel")
    assert str(info.value) == EULER_TYPE_ERROR
    with pytest.raises(AttributeError, match="'object' object has no attribute 'rotation_matrix'"):
        impl.lidar_to_enh([0, 0, 0], MID, object(), TRAJ, conv)
    with pytest.raises(ValueError):
        impl.lidar_to_enh([0, 0], MID, calib, TRAJ, conv)
    assert conv.log == []
    with pytest.raises(TypeError):
        impl.enh_to_lidar([0, 0, 0], MID, calib, TRAJ, conv)  # the fake's token is no point
    assert [e[0] for e in conv.log] == ["enh_to_ecef"]


CALIBRATION = {"euler": [1.2, -0.8, 2.5], "translation": [0.15, -0.08, 0.32]}
LIDAR_POINTS = [[0.0, 0.0, 0.0], [10.0, -5.0, 2.0], [50.0, 20.0, -1.5], [-3.25, 0.5, 12.0]]


@pytest.mark.parametrize("euler_type", ["tovrel", "standard"])
def test_round_trip_returns_the_lidar_point(impl, euler_type):
    conv = converter(impl)
    calib = impl.ExtrinsicParam(euler_type=euler_type, **CALIBRATION)
    for t in [T0 - 1, T0, TIMES[1], MID, TIMES[4] + 0.037, TIMES[-1] + 2]:
        for p in LIDAR_POINTS:
            enh = impl.lidar_to_enh(p, t, calib, TRAJ, conv, euler_type)
            assert enh.shape == (3,) and enh.dtype == np.float64
            assert 400000 < enh[0] < 600000 and 3000000 < enh[1] < 4000000
            back = impl.enh_to_lidar(enh, t, calib, TRAJ, conv, euler_type)
            assert back.shape == (3,) and back.dtype == np.float64
            np.testing.assert_allclose(back, p, rtol=0, atol=1e-3)


def test_identity_calibration_gives_the_imu_pose_alone(impl):
    conv = converter(impl)
    for t in [T0, MID, TIMES[-1] + 1]:
        pose = impl.interpolate_pos(TRAJ, t)
        for p in LIDAR_POINTS:
            np.testing.assert_allclose(impl.lidar_to_enh(p, t, impl.ExtrinsicParam(), TRAJ, conv),
                                       conv.ecef_to_enh(pose.transform_point(p)), rtol=0, atol=1e-6)
            # the origin of the LiDAR is the IMU's position
        np.testing.assert_allclose(impl.lidar_to_enh([0, 0, 0], t, impl.ExtrinsicParam(), TRAJ, conv),
                                   conv.ecef_to_enh(pose.translation), rtol=0, atol=1e-6)


# ---------------------------------------------------------------------------
# The module against the reference, bit for bit
# ---------------------------------------------------------------------------

class Conv:
    """Stands for a converter of the side being run."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def __repr__(self):
        return f"Conv({self.kwargs!r})"


def materialise(value, side):
    if isinstance(value, Conv):
        return converter(side, **value.kwargs)
    if isinstance(value, Ext):
        return value.build(pyref if side is geo else T)
    if isinstance(value, tuple):
        return tuple(materialise(v, side) for v in value)
    if isinstance(value, dict):
        return {k: materialise(v, side) for k, v in value.items()}
    return copy.deepcopy(value)


def compare(name, args=(), kwargs=None):
    outcomes = []
    for side in (T, geo):
        f = getattr(side, name) if "." not in name else getattr(materialise(args[0], side), name.split(".")[1])
        a = materialise(args if "." not in name else args[1:], side)
        outcomes.append(observe(f, a, materialise(kwargs or {}, side)))
    return outcome_difference(*outcomes)


def assert_all_match(name, cases):
    problems = []
    for args, kwargs in cases:
        d = compare(name, args, kwargs)
        if d:
            problems.append(f"{name}{args!r} {kwargs!r}: {d}")
    assert not problems, "\n".join(problems[:8]) + f"\n... {len(problems)} of {len(cases)} differ"


def gen(*values):
    return Fresh(lambda: (v for v in values))


def _zero_dt(kind):
    return [(kind(t), (k, 0, 0), [k, 0, 0]) for k, t in enumerate([0.0, NAN, 5.0, 5.0, 9.0])]


_F64_TRAJ = [(np.float64(t), np.array(e), np.array(p)) for t, e, p in TRAJ]
_INT_POS = [(10 * k, [5 * k, -3 * k, k], [k, 2 * k, 3 * k]) for k in range(4)]
_NAN_POS = [(t, e, p) for t, (_, e, p) in zip([0.0, 1.0, NAN, 3.0, 4.0], TRAJ)]
_FLIP_POS = [(0.0, FLIP_EULERS[0], [0.0, 0.0, 0.0]), (1.0, FLIP_EULERS[1], [2.0, 4.0, 6.0])]
_NONE_POS = [(0.0, None, None), (1.0, (10.0, 0.0, 0.0), [1.0, 1.0, 1.0]), (2.0, None, None)]
_TIMES_SAMPLE = [T0 - 1, T0, TIMES[1], MID, TIMES[2] + 0.0123, TIMES[4] + 1e-9, TIMES[-1] - 1e-9, TIMES[-1],
                 TIMES[-1] + 3, NAN, INF, -INF]

INTERPOLATE_CASES = (
    [((TRAJ, t), {}) for t in _TIMES_SAMPLE]
    + [((TRAJ, t, "standard"), {}) for t in _TIMES_SAMPLE]
    + [((TRAJ, t, et), {}) for t in [T0 - 1, MID, NAN] for et in ["Tovrel", None, 5, "standard "]]
    + [((), {"gps_time": MID, "euler_type": "standard", "pos_data": TRAJ})]
    + [((_F64_TRAJ, t), {}) for t in [np.float64(MID), MID, np.float64(T0), np.float64(NAN)]]
    + [((_INT_POS, t), {}) for t in [0, 5, 10, 15, 25, 30, 35, 12.5]]
    + [((_NAN_POS, t), {}) for t in [0.5, 1.2, 2.0, 3.5, NAN]]
    + [((_FLIP_POS, t), {}) for t in [0.1, 0.5, 0.9]]
    + [((_FLIP_POS, 0.5, "standard"), {})]
    + [((_NONE_POS, t, et), {}) for t in [0.0, 0.5, 2.0, NAN] for et in ["tovrel", "bogus"]]
    + [((TRAJ[:1], t), {}) for t in [T0 - 1, T0 + 1, NAN]]
    + [((tuple(TRAJ), MID), {}), (([list(r) + [None] for r in TRAJ], MID), {})]
    + [(([(tk, e, p) for tk, (_, e, p) in zip([0.0, 10.0, 5.0, 20.0], TRAJ)], t), {}) for t in [7.0, 15.0, 10.0]]
    + [(([(0.0, (NAN, 0, 0), [0, 0, 0]), (1.0, (0, 0, 0), [1, 1, 1])], 0.5), {})]
    + [(([(0.0, (0, 0, 0), [0, 0, 0]), (1.0, (0, 0, 0), [INF, 1, 1])], 0.5), {})]
    + [((_zero_dt(float), 5.0), {}), ((_zero_dt(np.float64), np.float64(5.0)), {}),
       ((_zero_dt(np.float64), 5.0), {})]
    # errors
    + [(([], 1.0), {}), (((), 1.0), {}), ((5, 1.0), {}), (([5], 1.0), {}), (([()], 1.0), {}),
       ((gen(*TRAJ), MID), {}), ((gen(*TRAJ), T0 - 1), {}), ((TRAJ, "x"), {}), ((TRAJ, None), {}),
       ((TRAJ, [MID]), {}),
       ((_with(1, 1, 5.0), BLEND_T), {}), ((_with(1, 1, np.float64(5.0)), BLEND_T), {}),
       ((_with(0, 1, 5.0), -1.0), {}), ((_with(0, 1, 5.0), -1.0, "standard"), {}),
       ((_with(1, 1, (1, 2)), BLEND_T, "standard"), {}), ((_with(1, 1, "abc"), BLEND_T), {}),
       ((_with(1, 2, [1.0, 2.0]), BLEND_T), {}), ((_with(1, 2, None), BLEND_T), {}),
       ((_with(1, 2, "abc"), BLEND_T), {}), (([(0.0, (0, 0, 0))] * 2, 0.5), {}),
       ((PAIR, BLEND_T, "tovrel", 1), {}), ((PAIR,), {}), ((PAIR, 1.0), {"euler": "tovrel"})]
)


def test_interpolate_pos_matches_reference():
    if not BUILT:
        pytest.skip("TovrelFrameKit has no geodetic part yet")
    assert_all_match("interpolate_pos", INTERPOLATE_CASES)


CONVERTER_POINT_CASES = (
    [((Conv(), p), {}) for p in ENH_POINTS + [tuple(ENH_POINTS[1]), np.array(ENH_POINTS[2], dtype=np.float32),
                                               [500000, 3300000, 0], [NAN, 0.0, 0.0], [INF, 1.0, 2.0],
                                               [1e30, 1.0, 0.0], gen(500000.0, 3e6, 1.0)]]
    + [((Conv(), p), {}) for p in [[1, 2], [1, 2, 3, 4], 5, None, "abc", ["a", "b", "c"], [[1], [2], [3]]]]
    + [((Conv(central_meridian=117, false_easting=400000.0, datum="CGCS2000"), p), {}) for p in ENH_POINTS[:2]]
)
CONVERTER_ECEF_CASES = (
    [((Conv(), p), {}) for p in ECEF_POINTS + [tuple(ECEF_POINTS[0]), list(ECEF_POINTS[1]), [0.0, 0.0, 0.0],
                                               [NAN, 1.0, 1.0], gen(*ECEF_POINTS[2])]]
    + [((Conv(), p), {}) for p in [[1, 2], [1, 2, 3, 4], 5, "abc", [None, 1, 2]]]
    + [((Conv(central_meridian="111", ellipsoid="krass"), p), {}) for p in ECEF_POINTS[:2]]
)


def test_converter_methods_match_reference():
    if not BUILT:
        pytest.skip("TovrelFrameKit has no geodetic part yet")
    assert_all_match(".enh_to_ecef", CONVERTER_POINT_CASES)
    assert_all_match(".ecef_to_enh", CONVERTER_ECEF_CASES)


_CAL = Ext(**CALIBRATION)
_CAL_STD = Ext(euler_type="standard", **CALIBRATION)
CHAIN_CASES = (
    [((p, t, _CAL, TRAJ, Conv()), {}) for p in LIDAR_POINTS[1:3] for t in [T0 - 1, MID, TIMES[4] + 0.037, NAN]]
    + [((LIDAR_POINTS[1], MID, _CAL_STD, TRAJ, Conv(), "standard"), {}),
       ((LIDAR_POINTS[2], TIMES[-1], Ext(), TRAJ, Conv(central_meridian=117)), {}),
       ((np.array(LIDAR_POINTS[3]), MID, _CAL, _F64_TRAJ, Conv()), {}),
       ((), {"lidar_point": LIDAR_POINTS[1], "gps_time": MID, "lidar_to_imu": _CAL, "pos_data": TRAJ,
             "converter": Conv(), "euler_type": "standard"})]
    + [((LIDAR_POINTS[1], MID, _CAL, [], Conv()), {}), ((LIDAR_POINTS[1], MID, _CAL, TRAJ, Conv(), "Tovrel"), {}),
       ((LIDAR_POINTS[1], T0, _CAL, TRAJ, Conv(), "Tovrel"), {}), (([1, 2], MID, _CAL, TRAJ, Conv()), {}),
       ((LIDAR_POINTS[1], MID, 5, TRAJ, Conv()), {}), ((LIDAR_POINTS[1], MID, _CAL, TRAJ, 5), {})]
)


def _enh_cases():
    # ENH points near the trajectory, made with the reference
    conv = converter(geo)
    cal = pyref.ExtrinsicParam(**CALIBRATION)
    return [((geo.lidar_to_enh(p, t, cal, TRAJ, conv), t, _CAL, TRAJ, Conv()), {})
            for p in LIDAR_POINTS[1:3] for t in [T0 - 1, MID, TIMES[4] + 0.037, NAN]]


def test_chains_match_reference():
    if not BUILT:
        pytest.skip("TovrelFrameKit has no geodetic part yet")
    assert_all_match("lidar_to_enh", CHAIN_CASES)
    enh_cases = _enh_cases()
    assert len(enh_cases) >= 8
    assert_all_match("enh_to_lidar", enh_cases + [
        (([500000.0, 3320000.0], MID, _CAL, TRAJ, Conv()), {}),
        (([500000.0, 3320000.0, 1.0], MID, _CAL, [], Conv()), {}),
        (([500000.0, 3320000.0, 1.0], MID, _CAL, TRAJ, Conv(), None), {}),
    ])


def test_comparison_tables_reach_every_path():
    # The tables are only worth something if the reference takes every
    # path and error on them.
    outcomes = [observe(geo.interpolate_pos, materialise(a, geo), materialise(k, geo))
                for a, k in INTERPOLATE_CASES]
    raised = {o[1].__name__ for (o, _) in outcomes if o[0] == "raised"}
    assert raised >= {"IndexError", "TypeError", "ValueError", "ZeroDivisionError"}
    assert any(w for (_, w) in outcomes)  # NumPy's warnings are compared too
    chain_raised = {o[1].__name__ for (o, _) in (observe(geo.lidar_to_enh, materialise(a, geo), materialise(k, geo))
                                                  for a, k in CHAIN_CASES) if o[0] == "raised"}
    assert chain_raised >= {"IndexError", "ValueError", "AttributeError"}


# ---------------------------------------------------------------------------
# The class and the functions as interpreter objects
# ---------------------------------------------------------------------------

DOCS = {
    'CoordinateConverter': '坐标系转换器,支持ENH、ECEF、WGS84经纬度之间的转换\n    ',
    'CoordinateConverter.__init__': "初始化坐标系转换器\n        \n        参数:\n            central_meridian: 中央子午线,单位度\n            ellipsoid: 椭球体类型,'WGS84'或'CGCS2000'\n            datum: 大地基准,'WGS84'或'CGCS2000'\n            projection_type: 投影类型,默认'tmerc'(横轴墨卡托)\n            false_easting: 东向假偏移,单位米\n            false_northing: 北向假偏移,单位米\n        ",  # noqa: E501
    'CoordinateConverter.enh_to_ecef': 'ENH坐标转ECEF坐标\n        \n        参数:\n            enh_point: ENH坐标 [E, N, H],单位米\n        \n        返回:\n            ECEF坐标,shape (3,),单位米\n        ',  # noqa: E501
    'CoordinateConverter.ecef_to_enh': 'ECEF坐标转ENH坐标\n        \n        参数:\n            ecef_point: ECEF坐标 [X, Y, Z],单位米\n        \n        返回:\n            ENH坐标,shape (3,),单位米\n        ',  # noqa: E501
    'interpolate_pos': "根据GPS时间线性插值POS数据\n    \n    参数:\n        pos_data: POS数据列表,每个元素为 (gps_time, euler, translation)\n            - gps_time: GPS时间戳\n            - euler: 欧拉角 [roll, pitch, yaw],单位度\n            - translation: 位置 [X, Y, Z],ECEF坐标,单位米\n        gps_time: 目标GPS时间戳\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        插值后的IMU外参(相对ECEF坐标系)\n    ",  # noqa: E501
    'enh_to_lidar': "ENH坐标转LiDAR坐标(3次坐标转换)\n    \n    转换步骤:\n    1. ENH → ECEF:通过投影逆变换和坐标系转换器\n    2. ECEF → IMU:通过POS数据插值得到的IMU在ECEF中的位姿逆变换\n    3. IMU → LiDAR:通过LiDAR到IMU的外参逆变换\n    \n    参数:\n        enh_point: ENH坐标,shape (3,),[E, N, H],单位米\n        gps_time: GPS时间戳\n        lidar_to_imu: LiDAR到IMU的外参\n        pos_data: POS数据列表,格式 [(gps_time, euler, translation), ...]\n        converter: 坐标系转换器\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        LiDAR坐标,shape (3,),[x, y, z],单位米\n    ",  # noqa: E501
    'lidar_to_enh': "LiDAR坐标转ENH坐标(3次坐标转换)\n    \n    转换步骤:\n    1. LiDAR → ECEF:通过LiDAR到IMU外参和IMU到ECEF的位姿复合变换\n    2. ECEF → WGS84经纬高:通过坐标系转换器\n    3. WGS84经纬高 → ENH:通过投影变换\n    \n    参数:\n        lidar_point: LiDAR坐标,shape (3,),[x, y, z],单位米\n        gps_time: GPS时间戳\n        lidar_to_imu: LiDAR到IMU的外参\n        pos_data: POS数据列表,格式 [(gps_time, euler, translation), ...]\n        converter: 坐标系转换器\n        euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n    \n    返回:\n        ENH坐标,shape (3,),[E, N, H],单位米\n    ",  # noqa: E501
}


def expected_doc(qualname):
    indent = 8 if "." in qualname else 4
    return DOCS[qualname] if PY313 else "\n" + " " * indent + DOCS[qualname]


def module_function(qualname):
    obj = T
    for part in qualname.split("."):
        obj = vars(obj)[part]
    return obj


_POINT = Union[list, np.ndarray]
_CHAIN = lambda first: ([(first, np.ndarray), ("gps_time", float), ("lidar_to_imu", "ExtrinsicParam"),  # noqa: E731
                         ("pos_data", List[Tuple]), ("converter", "CoordinateConverter"), ("euler_type", str)],
                        np.ndarray)
# qualname: (parameters with annotations, defaults, return annotation or
# "none"); class names stand for the module's classes
SIGNATURES = {
    "CoordinateConverter.__init__": (
        [("self", None), ("central_meridian", float), ("ellipsoid", str), ("datum", str),
         ("projection_type", str), ("false_easting", float), ("false_northing", float)],
        (114.0, "WGS84", "WGS84", "tmerc", 500000, 0), "none"),
    "CoordinateConverter.enh_to_ecef": ([("self", None), ("enh_point", _POINT)], None, np.ndarray),
    "CoordinateConverter.ecef_to_enh": ([("self", None), ("ecef_point", _POINT)], None, np.ndarray),
    "interpolate_pos": ([("pos_data", List[Tuple]), ("gps_time", float), ("euler_type", str)], ("tovrel",),
                        "ExtrinsicParam"),
    "enh_to_lidar": (_CHAIN("enh_point")[0], ("tovrel",), np.ndarray),
    "lidar_to_enh": (_CHAIN("lidar_point")[0], ("tovrel",), np.ndarray),
}


def resolve_annotation(a):
    return getattr(T, a) if a in ("ExtrinsicParam", "CoordinateConverter") else a


@module_only
@pytest.mark.parametrize("qualname", list(SIGNATURES))
def test_function_objects(qualname):
    f = module_function(qualname)
    params, defaults, ret = SIGNATURES[qualname]
    assert type(f) is types.FunctionType
    assert f.__name__ == qualname.split(".")[-1]
    assert f.__qualname__ == qualname
    assert f.__module__ == "TovrelFrameKit"
    assert f.__globals__ is vars(T)
    assert f.__closure__ is None
    assert f.__kwdefaults__ is None
    assert f.__doc__ == expected_doc(qualname)
    assert f.__defaults__ == defaults
    if defaults is not None:
        assert [type(d) for d in f.__defaults__] == [type(d) for d in defaults]
    ann = f.__annotations__
    expected = [(p, resolve_annotation(a)) for p, a in params if a is not None]
    if ret != "none":
        expected.append(("return", resolve_annotation(ret)))
    assert list(ann) == [p for p, _ in expected]
    for key, value in expected:
        assert same_annotation(ann[key], value), (key, ann[key], value)
        if isinstance(value, type):
            assert ann[key] is value
    sig = inspect.signature(f)
    assert list(sig.parameters) == [p for p, _ in params]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    with_defaults = [p.default for p in sig.parameters.values() if p.default is not inspect.Parameter.empty]
    assert tuple(with_defaults) == (defaults or ())


@module_only
def test_annotations_name_the_classes_themselves():
    assert T.interpolate_pos.__annotations__["return"] is T.ExtrinsicParam
    for name in ["enh_to_lidar", "lidar_to_enh"]:
        ann = getattr(T, name).__annotations__
        assert ann["lidar_to_imu"] is T.ExtrinsicParam
        assert ann["converter"] is T.CoordinateConverter
        assert ann["pos_data"] == T.List[T.Tuple] and ann["pos_data"].__args__ == (T.Tuple,)
    assert inspect.signature(T.CoordinateConverter) == inspect.signature(T.CoordinateConverter.__init__).replace(
        parameters=list(inspect.signature(T.CoordinateConverter.__init__).parameters.values())[1:])


@module_only
def test_converter_class_shape():
    C = T.CoordinateConverter
    assert type(C) is type
    assert C.__bases__ == (object,)
    assert C.__name__ == C.__qualname__ == "CoordinateConverter"
    assert C.__module__ == "TovrelFrameKit"
    assert C.__doc__ == expected_doc("CoordinateConverter")
    methods = {name: module_function(f"CoordinateConverter.{name}") for name in ["__init__", "enh_to_ecef",
                                                                                  "ecef_to_enh"]}
    like = type("CoordinateConverter", (), {"__module__": "TovrelFrameKit", "__doc__": C.__doc__,
                                            "__qualname__": "CoordinateConverter", **methods})
    assert list(vars(C)) == list(vars(like))
    assert list(vars(C))[:5] == ["__module__", "__doc__", "__init__", "enh_to_ecef", "ecef_to_enh"]
    conv = converter(T)
    assert conv.enh_to_ecef.__func__ is methods["enh_to_ecef"] and conv.enh_to_ecef.__self__ is conv
    assert conv == conv and conv != T.CoordinateConverter.__new__(C)
    assert repr(conv) == object.__repr__(conv)
    conv.note = 1  # an ordinary instance dictionary
    del conv.note


@module_only
def test_namespace_holds_the_bound_names_in_order():
    names = list(vars(T))
    first = names.index("np")
    assert all(n.startswith("__") and n.endswith("__") for n in names[:first])
    assert names[first:] == ALL_NAMES
    assert len(ALL_NAMES) == 29


Q = "CoordinateConverter." if PY313 else ""


@module_only
@pytest.mark.parametrize("call, message", [
    (lambda: T.interpolate_pos(1, 2, 3, 4),
     "interpolate_pos() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: T.interpolate_pos(),
     "interpolate_pos() missing 2 required positional arguments: 'pos_data' and 'gps_time'"),
    (lambda: T.interpolate_pos([], euler_type="tovrel"),
     "interpolate_pos() missing 1 required positional argument: 'gps_time'"),
    (lambda: T.interpolate_pos([], 1.0, euler="tovrel"),
     "interpolate_pos() got an unexpected keyword argument 'euler'"),
    (lambda: T.interpolate_pos([], 1.0, pos_data=[]), "interpolate_pos() got multiple values for argument 'pos_data'"),
    (lambda: T.enh_to_lidar(), "enh_to_lidar() missing 5 required positional arguments: "
                               "'enh_point', 'gps_time', 'lidar_to_imu', 'pos_data', and 'converter'"),
    (lambda: T.enh_to_lidar(1, 2, 3, 4, 5, 6, 7),
     "enh_to_lidar() takes from 5 to 6 positional arguments but 7 were given"),
    (lambda: T.lidar_to_enh(1, 2, 3, 4, euler_type="tovrel"),
     "lidar_to_enh() missing 1 required positional argument: 'converter'"),
    (lambda: T.lidar_to_enh(1, 2, 3, 4, 5, point=1), "lidar_to_enh() got an unexpected keyword argument 'point'"),
    (lambda: T.lidar_to_enh(1, 2, 3, 4, 5, lidar_point=1),
     "lidar_to_enh() got multiple values for argument 'lidar_point'"),
    (lambda: T.CoordinateConverter(1, 2, 3, 4, 5, 6, 7),
     f"{Q}__init__() takes from 1 to 7 positional arguments but 8 were given"),
    (lambda: T.CoordinateConverter(meridian=117), f"{Q}__init__() got an unexpected keyword argument 'meridian'"),
    (lambda: T.CoordinateConverter(117, central_meridian=117),
     "CoordinateConverter.__init__() got multiple values for argument 'central_meridian'"),
    (lambda: converter(T).enh_to_ecef(), f"{Q}enh_to_ecef() missing 1 required positional argument: 'enh_point'"),
    (lambda: converter(T).ecef_to_enh(1, 2), f"{Q}ecef_to_enh() takes 2 positional arguments but 3 were given"),
    (lambda: T.CoordinateConverter.enh_to_ecef(),
     f"{Q}enh_to_ecef() missing 2 required positional arguments: 'self' and 'enh_point'"),
], ids=lambda v: None)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---------------------------------------------------------------------------
# Daemon threads at interpreter exit
# ---------------------------------------------------------------------------

_EXIT_WHILE_CONVERTING = textwrap.dedent("""
    import sys, threading, time
    import TovrelFrameKit as T

    path, delay = sys.argv[1], float(sys.argv[2])
    converter = T.CoordinateConverter()
    X0, Y0, Z0 = -2248548.07, 5050321.65, 3170378.74
    pos = [(1000.0 + 0.1 * k, (1.0 + k, -2.0, 45.0 + 3 * k), [X0 + k, Y0 - k, Z0 + 0.5 * k]) for k in range(40)]
    calib = T.ExtrinsicParam(euler=[1.0, -2.0, 3.0], translation=[0.1, 0.2, 0.3])
    enh = converter.ecef_to_enh([X0, Y0, Z0])

    def work(kind):
        n = 0
        while True:
            n += 1
            t = 1000.0 + (n % 420) * 0.01
            if kind == 0:
                converter.enh_to_ecef(enh)
            elif kind == 1:
                converter.ecef_to_enh([X0 + n % 7, Y0, Z0])
            elif kind == 2:
                T.interpolate_pos(pos, t)
            elif kind == 3:
                T.lidar_to_enh([1.0, 2.0, 3.0], t, calib, pos, converter)
            elif kind == 4:
                T.enh_to_lidar(enh, t, calib, pos, converter, "standard")
            else:
                T.CoordinateConverter(central_meridian=111 + n % 10)

    for kind in range(6):
        for _ in range(2):
            threading.Thread(target=work, args=(kind,), daemon=True).start()
    time.sleep(delay)
    with open(path, "w") as f:
        for i in range(20000):
            f.write("%d\\n" % i)
        f.write("complete\\n")
    print("exiting")
""")


@module_only
@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's runtime aborts on the unwind that ends a daemon thread")
def test_daemon_threads_converting_at_interpreter_exit(tmp_path):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    runs = []
    for k, delay in enumerate([0.0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5]):
        path = tmp_path / f"out{k}.txt"
        proc = subprocess.Popen([sys.executable, "-c", _EXIT_WHILE_CONVERTING, str(path), str(delay)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        runs.append((delay, path, proc))
    expected = "".join(f"{i}\n" for i in range(20000)) + "complete\n"
    problems = []
    for delay, path, proc in runs:
        try:
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            problems.append(f"delay {delay}: did not exit within 120 s")
            continue
        if (proc.returncode, out.strip(), err) != (0, "exiting", ""):
            problems.append(f"delay {delay}: exit status {proc.returncode}, stdout {out!r}, stderr {err[-500:]!r}")
        elif path.read_text() != expected:
            problems.append(f"delay {delay}: the file is incomplete")
    assert not problems, "\n".join(problems)


# ---------------------------------------------------------------------------
# Reference counts and memory
# ---------------------------------------------------------------------------

def _module_cases():
    if not BUILT:
        return []
    conv = converter(T)
    calib = T.ExtrinsicParam(**CALIBRATION)
    enh = conv.ecef_to_enh(TRAJ[2][2])
    return [
        ("enh_to_ecef", conv.enh_to_ecef, (ENH_POINTS[1],), None),
        ("enh_to_ecef-array", conv.enh_to_ecef, (np.array(ENH_POINTS[1]),), None),
        ("ecef_to_enh", conv.ecef_to_enh, (list(ECEF_POINTS[1]),), None),
        ("enh_to_ecef-short", conv.enh_to_ecef, ([1.0, 2.0],), ValueError),
        ("enh_to_ecef-long", conv.enh_to_ecef, ([1.0, 2.0, 3.0, 4.0],), ValueError),
        ("ecef_to_enh-int", conv.ecef_to_enh, (5,), TypeError),
        ("ecef_to_enh-non-iterator", conv.ecef_to_enh, (NonIterator(),), TypeError),
        ("interpolate-start", T.interpolate_pos, (TRAJ, T0 - 1), None),
        ("interpolate-end", T.interpolate_pos, (TRAJ, TIMES[-1], "standard"), None),
        ("interpolate-blend", T.interpolate_pos, (TRAJ, MID), None),
        ("interpolate-blend-standard", T.interpolate_pos, (_F64_TRAJ, np.float64(MID), "standard"), None),
        ("interpolate-flip", T.interpolate_pos, (_FLIP_POS, 0.3), None),
        ("interpolate-linear", T.interpolate_pos, ([(0.0, (1, 2, 3), [0, 0, 0]), (1.0, (1, 2, 3), [1, 1, 1])], 0.5),
         None),
        ("interpolate-fallback", T.interpolate_pos, (_NAN_POS, 2.0), None),
        ("interpolate-nan", T.interpolate_pos, (TRAJ, NAN), None),
        ("interpolate-empty", T.interpolate_pos, ([], 1.0), IndexError),
        ("interpolate-euler-type", T.interpolate_pos, (TRAJ, MID, "Tovrel"), ValueError),
        ("interpolate-euler-type-end", T.interpolate_pos, (TRAJ, T0, "Tovrel"), ValueError),
        ("interpolate-not-iterable-euler", T.interpolate_pos, (_with(1, 1, 5.0), BLEND_T), TypeError),
        ("interpolate-short-euler", T.interpolate_pos, (_with(1, 1, (1, 2)), BLEND_T), TypeError),
        ("interpolate-zero-division", T.interpolate_pos, (_zero_dt(float), 5.0), ZeroDivisionError),
        ("interpolate-bad-translation", T.interpolate_pos, (_with(1, 2, [1.0, 2.0]), BLEND_T), ValueError),
        ("interpolate-uncomparable", T.interpolate_pos, (TRAJ, "x"), TypeError),
        ("interpolate-iterator", lambda: T.interpolate_pos(iter(TRAJ), MID), (), TypeError),
        ("lidar_to_enh", T.lidar_to_enh, (LIDAR_POINTS[1], MID, calib, TRAJ, conv), None),
        ("enh_to_lidar", T.enh_to_lidar, (enh, MID, calib, TRAJ, conv, "tovrel"), None),
        ("lidar_to_enh-empty", T.lidar_to_enh, (LIDAR_POINTS[1], MID, calib, [], conv), IndexError),
        ("enh_to_lidar-bad-point", T.enh_to_lidar, ([1.0, 2.0], MID, calib, TRAJ, conv), ValueError),
        ("enh_to_lidar-no-method", T.enh_to_lidar, (enh, MID, calib, TRAJ, object()), AttributeError),
    ]


LEAK_CASES = _module_cases()


@module_only
@pytest.mark.parametrize("label, func, args, expect", LEAK_CASES, ids=[c[0] for c in LEAK_CASES])
def test_no_leak(no_leak, label, func, args, expect):
    no_leak(func, *args, expect=expect)


@module_only
@pytest.mark.parametrize("kwargs, expect", [
    ({}, None),
    ({"central_meridian": 117, "datum": "cgcs2000", "false_easting": 400000.0}, None),
    ({"ellipsoid": "CGCS2000"}, pyproj.exceptions.CRSError),
    ({"datum": Datum(types.SimpleNamespace(append=len), {"WGS84": LookupError("no datum")})}, LookupError),
], ids=["default", "other-values", "rejected-text", "datum-error"])
def test_constructor_no_leak(no_leak, kwargs, expect):
    # Construction is slow with older pyproj, hence fewer rounds; a leak per
    # call still shows as at least `rounds` blocks.
    no_leak(T.CoordinateConverter, expect=expect, rounds=120, **kwargs)


@module_only
def test_no_leak_with_stand_ins(no_leak, namespace):
    # The module's own references on the paths where nothing else allocates.
    namespace["ExtrinsicParam"] = Recorder("ExtrinsicParam")
    made = namespace["ExtrinsicParam"]

    def blend():
        made.calls.clear()
        return T.interpolate_pos(TRAJ, MID)

    no_leak(blend)
    log = []

    def chain():
        log.clear()
        return T.lidar_to_enh(LIDAR_POINTS[1], MID, None, TRAJ, FakeConverter(log))

    namespace["interpolate_pos"] = fake_interpolation(log, FakePose(log))
    no_leak(chain)
