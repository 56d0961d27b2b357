// interpolate_pos: the IMU pose at a GPS time from a list of POS records
// (time, euler, translation).
#include "geodetic/constants.hpp"
#include "geodetic/geodetic.hpp"

#include "extrinsic/extrinsic.hpp"
#include "np/np.hpp"
#include "py/compat.hpp"
#include "py/ops.hpp"
#include "rotation/constants.hpp"

namespace geodetic {

namespace names = module::names;
namespace rk = rotation::k;  // the shared int and float literals

namespace {

// ExtrinsicParam(euler=record[1], translation=record[2], euler_type=euler_type),
// the record read as pos_data[index] once for each field
Ref own_pose(Globals g, Handle pos_data, Handle index, Handle euler_type) {
    Ref cls = names::ExtrinsicParam.require(g);
    Ref euler = py::getitem(py::getitem(pos_data, index), rk::c.int1);
    Ref translation = py::getitem(py::getitem(pos_data, index), rk::c.int2);
    return py::call_kw(cls, {euler, translation, euler_type}, k::c.euler_kwnames);
}

// <to_quaternion>(*pos_data[index][1]), the function looked up now
Ref quaternion_of(Globals g, module::CachedName& to_quaternion, Handle pos_data, Handle index) {
    Ref func = to_quaternion.require(g);
    Ref euler = py::getitem(py::getitem(pos_data, index), rk::c.int1);
    return extrinsic::star_argument_call(func, euler);
}

// times[n] <= gps_time and gps_time <= times[n], times[n] read now
bool time_at_most(Handle times, Py_ssize_t n, Handle gps_time) {
    Ref t = py::item(times, n);
    return py::compare(t, gps_time, Py_LE);
}
bool at_most_time(Handle gps_time, Handle times, Py_ssize_t n) {
    Ref t = py::item(times, n);
    return py::compare(gps_time, t, Py_LE);
}

}  // namespace

Ref interpolate_pos(Globals g, Handle pos_data, Handle gps_time, Handle euler_type) {
    // Both loops serve the interpreter's requests (signals, pending calls,
    // a thread waiting for the lock) at each step, as interpreted loops do.
    const compat::EvalRequests requests;
    // times = [pos[0] for pos in pos_data]
    Ref times = Ref::steal(PyList_New(0));
    {
        Ref it = Ref::steal(PyObject_GetIter(pos_data.get()));
        for (;;) {
            Ref pos = Ref::steal_or_null(PyIter_Next(it.get()));
            if (!pos) {
                if (PyErr_Occurred()) py::raise();
                break;
            }
            Ref t = py::getitem(pos, rk::c.int0);
            py::check(PyList_Append(times.get(), t.get()));
            py::loop_tick(requests, g.dict);
        }
    }
    {  // if gps_time <= times[0]: return <own pose of pos_data[0]>
        Ref first = py::getitem(times, rk::c.int0);
        if (py::compare(gps_time, first, Py_LE)) return own_pose(g, pos_data, rk::c.int0, euler_type);
    }
    {  // if gps_time >= times[-1]: return <own pose of pos_data[-1]>
        Ref last = py::getitem(times, rk::c.int_m1);
        if (py::compare(gps_time, last, Py_GE)) return own_pose(g, pos_data, rk::c.int_m1, euler_type);
    }
    // for i in range(len(times) - 1): if times[i] <= gps_time <= times[i + 1]: break
    // The range is fixed at the start; every times[...] is read when it is
    // used, since a comparison (or anything it reaches, gc.get_referrers
    // included) may change the list: past its end, IndexError.
    const Py_ssize_t pairs = PyList_GET_SIZE(times.get()) - 1;
    Py_ssize_t found = -1;
    for (Py_ssize_t n = 0; n < pairs; ++n) {
        if (time_at_most(times, n, gps_time) && at_most_time(gps_time, times, n + 1)) {
            found = n;
            break;
        }
        py::loop_tick(requests, g.dict);
    }
    if (found < 0) {
        // idx = np.argmin(np.abs(np.array(times) - gps_time))
        Ref idx;
        {
            np::Routine argmin = np::argmin(g);
            np::Routine abs = np::abs(g);
            np::Routine array = np::array(g);
            Ref offsets = py::sub(array(times), gps_time);
            idx = argmin(abs(offsets));
        }
        return own_pose(g, pos_data, idx, euler_type);
    }
    Ref i = Ref::steal(PyLong_FromSsize_t(found));
    // alpha = (gps_time - times[i]) / (times[i + 1] - times[i])
    Ref alpha;
    {
        Ref numerator;
        {
            Ref t_i = py::item(times, found);
            numerator = py::sub(gps_time, t_i);
        }
        Ref denominator;
        {
            Ref t_i1 = py::item(times, found + 1);
            Ref t_i = py::item(times, found);
            denominator = py::sub(t_i1, t_i);
        }
        alpha = py::truediv(numerator, denominator);
    }
    // if euler_type == 'tovrel': ... elif euler_type == 'standard': ... else: raise ValueError
    module::CachedName* to_quaternion;
    if (py::compare(euler_type, k::c.tovrel, Py_EQ)) {
        to_quaternion = &names::tovrel_euler_to_quaternion;
    } else if (py::compare(euler_type, k::c.standard, Py_EQ)) {
        to_quaternion = &names::standard_euler_to_quaternion;
    } else {
        PyErr_SetObject(PyExc_ValueError, k::c.bad_euler_type);
        py::raise();
    }
    Ref i1 = py::add(i, rk::c.int1);  // i + 1
    Ref q1 = quaternion_of(g, *to_quaternion, pos_data, i);   // q1 = f(*pos_data[i][1])
    Ref q2 = quaternion_of(g, *to_quaternion, pos_data, i1);  // q2 = f(*pos_data[i + 1][1])
    {  // if np.dot(q1, q2) < 0: q2 = -q2
        Ref d = np::dot(g)(q1, q2);
        if (py::compare(d, rk::c.int0, Py_LT)) q2 = py::neg(q2);
    }
    Ref dot;
    {  // dot = np.clip(np.dot(q1, q2), -1.0, 1.0)
        np::Routine clip = np::clip(g);
        Ref d = np::dot(g)(q1, q2);
        dot = clip(d, k::c.f_minus_1_0, rk::c.f1_0);
    }
    Ref theta = np::arccos(g)(dot);  // theta = np.arccos(dot)
    Ref quat;
    if (py::compare(theta, rk::c.f1e_6, Py_LT)) {
        // interpolated_quat = (1 - alpha) * q1 + alpha * q2
        Ref w1 = py::sub(rk::c.int1, alpha);
        Ref a = py::mul(w1, q1);
        Ref b = py::mul(alpha, q2);
        quat = py::add(a, b);
    } else {
        // interpolated_quat = (np.sin((1 - alpha) * theta) / np.sin(theta)) * q1
        //                     + (np.sin(alpha * theta) / np.sin(theta)) * q2
        Ref a;
        {
            np::Routine sin = np::sin(g);
            Ref top = sin(py::mul(py::sub(rk::c.int1, alpha), theta));
            Ref bottom = np::sin(g)(theta);
            a = py::mul(py::truediv(top, bottom), q1);
        }
        Ref b;
        {
            np::Routine sin = np::sin(g);
            Ref top = sin(py::mul(alpha, theta));
            Ref bottom = np::sin(g)(theta);
            b = py::mul(py::truediv(top, bottom), q2);
        }
        quat = py::add(a, b);
    }
    {  // interpolated_quat = interpolated_quat / np.linalg.norm(interpolated_quat)
        np::Routine norm = np::linalg_norm(g);
        quat = py::truediv(quat, norm(quat));
    }
    Ref translation;
    {
        // translation_i = np.array(pos_data[i][2])
        np::Routine array = np::array(g);
        Ref t0 = array(py::getitem(py::getitem(pos_data, i), rk::c.int2));
        // translation_i1 = np.array(pos_data[i + 1][2])
        np::Routine array1 = np::array(g);
        Ref t1 = array1(py::getitem(py::getitem(pos_data, i1), rk::c.int2));
        // interpolated_translation = translation_i + alpha * (translation_i1 - translation_i)
        Ref step = py::mul(alpha, py::sub(t1, t0));
        translation = py::add(t0, step);
    }
    // return ExtrinsicParam(quaternion=interpolated_quat, translation=interpolated_translation)
    Ref cls = names::ExtrinsicParam.require(g);
    return py::call_kw(cls, {quat, translation}, k::c.quaternion_kwnames);
}

}  // namespace geodetic
