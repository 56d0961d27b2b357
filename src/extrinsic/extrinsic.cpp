// ExtrinsicParam: a rotation matrix and a translation, with every other
// rotation form derived from the matrix once, at construction.
#include "extrinsic/extrinsic.hpp"

#include "np/np.hpp"
#include "py/compat.hpp"
#include "py/ops.hpp"
#include "module/function.hpp"
#include "module/table.hpp"
#include "rotation/constants.hpp"
#include "rotation/direct.hpp"

namespace extrinsic {

namespace names = module::names;
namespace direct = rotation::direct;
namespace fast = np::fast;
using rotation::k::c;

namespace {

// What a code object would keep in co_names and co_consts.
struct Constants {
    // attribute names
    PyObject *rotation_matrix, *translation, *tovrel_euler, *standard_euler, *axis, *angle, *quaternion, *shape,
        *transpose;
    // literals
    PyObject *tovrel, *standard, *int4, *shape_4x4, *last_row_key, *block_key, *column_key, *kwnames;
    // bad_euler_type is a whole message; the other two are prefixes that raise_with_text completes
    // with the offending value.
    PyObject *bad_euler_type, *bad_shape, *bad_last_row;
    PyObject *repr_open, *repr_tovrel, *repr_translation, *repr_close, *empty;
    PyObject *dunder_iter, *dunder_getitem, *dunder_name, *star_message;
};

// Static storage starts as null pointers, and the bodies below use the fields without a check, so
// init_constants has to run before any of them. The fields own their references and the bodies
// merely borrow them.
Constants k;

// self.<name> = value
void store(Handle self, PyObject* name, Handle value) { py::check(PyObject_SetAttr(self.get(), name, value.get())); }

// self.<attr> = np.array(<to_euler>(self.rotation_matrix)); `index` is the
// FunctionId of the module's own <to_euler>, whose body (and the array of
// its three angles) is made on the direct road when it applies.
void store_euler(Globals g, Handle self, PyObject* attr, module::CachedName& to_euler, std::size_t index) {
    // np.array is looked up first, then the function, then the attribute, which is the order in
    // which Python evaluates the expression. Errors and side effects of the lookups depend on it.
    np::Routine array = np::array(g);
    Ref func = to_euler.require(g);
    // The matrix is read back through the attribute, so the angles follow what the instance really
    // holds rather than a local copy.
    Ref R = py::getattr(self, k.rotation_matrix);
    direct::Matrix m;
    double angles[3];
    // The tests run from left to right: m is filled before euler_by reads it, and angles is used
    // after euler_by has succeeded. If one test fails, the looked-up function is called on R in
    // the ordinary way.
    Ref euler = array.fast == np::Fast::kArray && direct::read_matrix(R.get(), &m) &&
                        direct::euler_by(func.get(), index, m, angles)
                    ? direct::vector_object(angles, 3)
                    : array(py::call(func, R));
    store(self, attr, euler);
}

// <to_matrix>(*args) when `func` runs the module's own body `index` and the
// direct road applies; a null Ref otherwise.
Ref matrix_by(Globals g, Handle func, std::size_t index, PyObject* const* args) {
    direct::Matrix m;
    // A null result is no error, merely a sign that the caller must make the ordinary call itself.
    // The length args needs depends on index: three angles, an axis and an angle, or one
    // quaternion.
    return direct::open(g) && direct::to_matrix(func.get(), index, args, &m) ? direct::matrix_object(m) : Ref();
}

// A vector of 3 passed to the matmul loop: stride 8, no second dimension.
constexpr Py_ssize_t kVector[2] = {sizeof(double), 0};

// ExtrinsicParam(rotation_matrix=R, translation=t), the class looked up now
Ref construct(Globals g, Handle R, Handle t) {
    // The result takes the class now bound to the global name, not the type of self, so matmul and
    // inverse on a subclass instance do not by themselves return that subclass.
    Ref cls = names::ExtrinsicParam.require(g);
    // The values must stand in the order of k.kwnames, rotation_matrix and then translation. Going
    // through the constructor is what derives the Euler angles, axis, angle and quaternion of the
    // new object.
    return py::call_kw(cls, {R, t}, k.kwnames);
}

// raise ValueError(f"{prefix}{value}")
[[noreturn]] void raise_with_text(PyObject* prefix, Handle value) {
    Ref text = py::format(value);
    // For a shape of (3, 3) the message is the prefix followed by "(3, 3)".
    Ref message = Ref::steal(PyUnicode_Concat(prefix, text.get()));
    PyErr_SetObject(PyExc_ValueError, message.get());
    py::raise();
}

}  // namespace

// The slice keys below use c.int3, so the rotation constants have to be made before this runs.
void init_constants() {
    // The first field assigned doubles as the mark that the work is done. Without this test a
    // repeated call would overwrite owned pointers and leak the objects.
    if (k.rotation_matrix != nullptr) return;
    // Kept for the life of the process.
    const auto keep = [](Ref r) { return r.release(); };
    // Interned names let attribute lookups match dictionary keys by pointer before comparing any
    // text.
    const auto name = [&](const char* text) { return keep(py::intern(text)); };
    // PyUnicode_FromString decodes UTF-8, so the Chinese messages rely on the string literals
    // being encoded that way.
    const auto text = [&](const char* s) { return keep(Ref::steal(PyUnicode_FromString(s))); };
    k.rotation_matrix = name("rotation_matrix");
    k.translation = name("translation");
    k.tovrel_euler = name("tovrel_euler");
    k.standard_euler = name("standard_euler");
    k.axis = name("axis");
    k.angle = name("angle");
    k.quaternion = name("quaternion");
    k.shape = name("shape");
    k.transpose = name("T");
    k.tovrel = name("tovrel");
    k.standard = name("standard");
    k.int4 = keep(Ref::steal(PyLong_FromLong(4)));
    k.shape_4x4 = keep(py::tuple({k.int4, k.int4}));
    // A null bound means None to PySlice_New, so this is the bare colon of an index.
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    Ref upto3 = Ref::steal(PySlice_New(nullptr, c.int3, nullptr));
    k.last_row_key = keep(py::tuple({c.int3, all}));      // [3, :]
    k.block_key = keep(py::tuple({upto3, upto3}));        // [:3, :3]
    // The plain integer in second place drops that dimension, so the column has shape (3,) and not
    // (3, 1).
    k.column_key = keep(py::tuple({upto3, c.int3}));      // [:3, 3]
    k.kwnames = keep(py::tuple({k.rotation_matrix, k.translation}));
    k.bad_euler_type = text("euler_type must be 'tovrel' or 'standard'");
    k.bad_shape = text("齐次矩阵必须是4x4矩阵,当前shape: ");
    k.bad_last_row = text("齐次矩阵最后一行必须是[0, 0, 0, 1],当前为: ");
    k.repr_open = text("ExtrinsicParam(\n  standard_euler(RPY)=");
    k.repr_tovrel = text(",\n  tovrel_euler(RPY)=");
    k.repr_translation = text(",\n  translation=");
    k.repr_close = text("\n)");
    k.empty = text("");
    k.dunder_iter = name("__iter__");
    k.dunder_getitem = name("__getitem__");
    k.dunder_name = name("__name__");
    k.star_message = text("%s argument after * must be an iterable, not %s");
}

Ref star_argument_call(Handle func, Handle obj) {
    // Only an exact tuple skips the copy. A tuple subclass may define its own __iter__, which has
    // to be respected.
    if (PyTuple_CheckExact(obj.get())) return Ref::steal(PyObject_Call(func.get(), obj.get(), nullptr));
    // Testing for the two methods first keeps the custom TypeError for objects that cannot be
    // iterated; an error raised during the iteration itself is not replaced by it.
    if (py::has_attr(obj, k.dunder_iter) || py::has_attr(obj, k.dunder_getitem)) {
        Ref items = Ref::steal(PySequence_Tuple(obj.get()));  // tuple(obj)
        return Ref::steal(PyObject_Call(func.get(), items.get(), nullptr));
    }
    // raise TypeError("%s argument after * must be an iterable, not %s"
    //                 % (<module>.<qualname>(), type(obj).__name__))
    Ref where = Ref::steal(_PyObject_FunctionStr(func.get()));
    Ref type_name = py::getattr(reinterpret_cast<PyObject*>(Py_TYPE(obj.get())), k.dunder_name);
    Ref values = py::tuple({where, type_name});
    // An euler of 5 ends up here, and the message closes with "argument after * must be an
    // iterable, not int".
    Ref message = Ref::steal(PyUnicode_Format(k.star_message, values.get()));
    PyErr_SetObject(PyExc_TypeError, message.get());
    py::raise();
}

Ref init(Globals g, Handle self, Handle euler, Handle translation, Handle rotation_matrix, Handle axis_angle,
         Handle quaternion, Handle euler_type) {
    if (euler.get() != Py_None) {
        module::CachedName* to_matrix;
        std::size_t index;
        if (py::compare(euler_type, k.tovrel, Py_EQ)) {  // if euler_type == 'tovrel':
            to_matrix = &names::tovrel_euler_to_rotation_matrix;
            index = module::kTovrelEulerToRotationMatrix;
        } else if (py::compare(euler_type, k.standard, Py_EQ)) {  // elif euler_type == 'standard':
            to_matrix = &names::standard_euler_to_rotation_matrix;
            index = module::kStandardEulerToRotationMatrix;
        } else {
            PyErr_SetObject(PyExc_ValueError, k.bad_euler_type);
            py::raise();
        }
        // self.rotation_matrix = <to_matrix>(*euler)
        Ref func = to_matrix->require(g);
        PyObject* e = euler.get();
        Ref R;
        if ((PyTuple_CheckExact(e) || PyList_CheckExact(e)) && Py_SIZE(e) == 3) {
            // A list or tuple of three is spread without running any code:
            // its items are taken now, as the star's tuple takes them, and
            // the call gets those whatever the list holds later.
            Ref items[3] = {py::item(euler, 0), py::item(euler, 1), py::item(euler, 2)};
            PyObject* const args[3] = {items[0].get(), items[1].get(), items[2].get()};
            R = matrix_by(g, func, index, args);
            if (!R) {
                Ref spread = PyTuple_CheckExact(e) ? Ref::borrow(e) : py::tuple({items[0], items[1], items[2]});
                R = star_argument_call(func, spread);
            }
        } else {
            R = star_argument_call(func, euler);
        }
        store(self, k.rotation_matrix, R);
    } else if (rotation_matrix.get() != Py_None) {
        // self.rotation_matrix = np.array(rotation_matrix, dtype=float)
        Ref R = np::array_of_float(g)(rotation_matrix);
        store(self, k.rotation_matrix, R);
    } else if (axis_angle.get() != Py_None) {
        Ref pair[2];
        py::unpack(axis_angle, pair, 2);  // axis, angle = axis_angle
        // self.rotation_matrix = axis_angle_to_rotation_matrix(axis, angle)
        Ref func = names::axis_angle_to_rotation_matrix.require(g);
        PyObject* const args[2] = {pair[0].get(), pair[1].get()};
        Ref R = matrix_by(g, func, module::kAxisAngleToRotationMatrix, args);
        if (!R) R = py::call(func, pair[0], pair[1]);
        store(self, k.rotation_matrix, R);
    } else if (quaternion.get() != Py_None) {
        // self.rotation_matrix = quaternion_to_rotation_matrix(quaternion)
        Ref func = names::quaternion_to_rotation_matrix.require(g);
        PyObject* const args[1] = {quaternion.get()};
        Ref R = matrix_by(g, func, module::kQuaternionToRotationMatrix, args);
        if (!R) R = py::call(func, quaternion);
        store(self, k.rotation_matrix, R);
    } else {
        Ref R = np::eye(g)(c.int3);  // self.rotation_matrix = np.eye(3)
        store(self, k.rotation_matrix, R);
    }
    // self.tovrel_euler = np.array(rotation_matrix_to_tovrel_euler(self.rotation_matrix))
    store_euler(g, self, k.tovrel_euler, names::rotation_matrix_to_tovrel_euler, module::kRotationMatrixToTovrelEuler);
    // self.standard_euler = np.array(rotation_matrix_to_standard_euler(self.rotation_matrix))
    store_euler(g, self, k.standard_euler, names::rotation_matrix_to_standard_euler,
                module::kRotationMatrixToStandardEuler);
    {  // axis, angle = rotation_matrix_to_axis_angle(self.rotation_matrix)
        Ref func = names::rotation_matrix_to_axis_angle.require(g);
        Ref R = py::getattr(self, k.rotation_matrix);
        Ref pair[2];
        direct::Matrix m;
        direct::AxisAngle a;
        if (direct::open(g) && direct::read_matrix(R.get(), &m) && direct::axis_angle_by(func.get(), m, &a)) {
            pair[0] = direct::axis_object(a);
            pair[1] = direct::angle_object(a);
        } else {
            py::unpack(py::call(func, R), pair, 2);
        }
        store(self, k.axis, pair[0]);   // self.axis = axis
        store(self, k.angle, pair[1]);  // self.angle = angle
    }
    {  // self.quaternion = rotation_matrix_to_quaternion(self.rotation_matrix)
        Ref func = names::rotation_matrix_to_quaternion.require(g);
        Ref R = py::getattr(self, k.rotation_matrix);
        direct::Matrix m;
        double values[4];
        Ref q = direct::open(g) && direct::read_matrix(R.get(), &m) && direct::quaternion_by(func.get(), m, values)
                    ? direct::vector_object(values, 4)
                    : py::call(func, R);
        store(self, k.quaternion, q);
    }
    if (translation.get() != Py_None) {
        // self.translation = np.array(translation, dtype=float)
        Ref t = np::array_of_float(g)(translation);
        store(self, k.translation, t);
    } else {
        Ref t = np::zeros(g)(c.int3);  // self.translation = np.zeros(3)
        store(self, k.translation, t);
    }
    return Ref::borrow(Py_None);
}

Ref from_homogeneous_matrix(Globals g, Handle cls, Handle T_in) {
    // The slices taken below refer to this converted copy, so they do not depend on the caller's
    // matrix.
    Ref T = np::array_of_float(g)(T_in);  // T = np.array(T, dtype=float)
    {  // if T.shape != (4, 4): raise ValueError(f"...{T.shape}")
        Ref shape = py::getattr(T, k.shape);
        // This check must precede the row lookup, because index 3 does not exist in a 3x4 matrix,
        // for instance. The shape is fetched a second time for the message, as the f-string does.
        if (py::compare(shape, k.shape_4x4, Py_NE)) raise_with_text(k.bad_shape, py::getattr(T, k.shape));
    }
    {  // if not np.allclose(T[3, :], [0, 0, 0, 1]): raise ValueError(f"...{T[3, :]}")
        np::Routine allclose = np::allclose(g);
        Ref row = py::getitem(T, k.last_row_key);
        // A negative value means undecided and leads to the ordinary call; 0 and 1 are answers.
        // With NumPy's default tolerances a last entry of 1.000001 passes, being within about
        // 1e-5, while 0.000001 in a zero place fails against 1e-8.
        int close = allclose.fast == np::Fast::kAllclose ? fast::allclose_unit_row(row.get()) : -1;
        if (close < 0) close = py::truth(allclose(row, py::list({c.int0, c.int0, c.int0, c.int1})));
        if (!close) raise_with_text(k.bad_last_row, py::getitem(T, k.last_row_key));
    }
    Ref R = py::getitem(T, k.block_key);   // rotation_matrix = T[:3, :3]
    Ref t = py::getitem(T, k.column_key);  // translation = T[:3, 3]
    // return cls(rotation_matrix=rotation_matrix, translation=translation)
    return py::call_kw(cls, {R, t}, k.kwnames);
}

Ref matmul(Globals g, Handle self, Handle other) {
    Ref R;
    {  // R_combined = self.rotation_matrix @ other.rotation_matrix
        Ref left = py::getattr(self, k.rotation_matrix);
        Ref right = py::getattr(other, k.rotation_matrix);
        R = py::matmul(left, right);
    }
    Ref t;
    {  // t_combined = self.rotation_matrix @ other.translation + self.translation
        // For a quarter turn R = [[0, -1, 0], [1, 0, 0], [0, 0, 1]], other.translation [0, 1, 0]
        // becomes [-1, 0, 0], and adding an own translation of [1, 0, 0] gives [0, 0, 0].
        Ref left = py::getattr(self, k.rotation_matrix);
        Ref right = py::getattr(other, k.translation);
        Ref product = py::matmul(left, right);
        Ref own = py::getattr(self, k.translation);
        t = py::add(product, own);
    }
    // return ExtrinsicParam(rotation_matrix=R_combined, translation=t_combined)
    return construct(g, R, t);
}

Ref inverse(Globals g, Handle self) {
    Ref R;
    {  // inv_rotation = self.rotation_matrix.T
        Ref own = py::getattr(self, k.rotation_matrix);
        // The transpose equals the inverse for a rotation matrix and needs no solving. It does not
        // hold for a matrix with scale or shear.
        R = py::getattr(own, k.transpose);
    }
    Ref t;
    {  // inv_translation = -inv_rotation @ self.translation
        // The minus applies to the matrix before the product. With the quarter turn [[0, -1, 0],
        // [1, 0, 0], [0, 0, 1]] and translation [1, 0, 0], the result is [0, 1, 0], up to the sign
        // of zeros.
        Ref negated = py::neg(R);
        Ref own = py::getattr(self, k.translation);
        t = py::matmul(negated, own);
    }
    // return ExtrinsicParam(rotation_matrix=inv_rotation, translation=inv_translation)
    return construct(g, R, t);
}

// The three methods below keep their intermediate arrays as plain values
// while the direct road applies (np's routines the ones taken up, the
// operands exact float64 arrays of the shapes used), and make each one an
// object at the step where it stops applying, from which the steps go on
// the ordinary way.

Ref transform_point(Globals g, Handle self, Handle point_in) {
    // point = np.array(point, dtype=float)
    np::ArrayOfFloat array = np::array_of_float(g);
    double p[3];
    // While plain is true the point lives in p and the object stays null; every later step that
    // needs an object has to make it first.
    const bool plain = array.fast == np::Fast::kArrayOfFloat && fast::vector_values(point_in.get(), 3, p);
    Ref point = plain ? Ref() : array(point_in);
    // return self.rotation_matrix @ point + self.translation
    Ref R = py::getattr(self, k.rotation_matrix);
    double product[3];
    bool have_product = false;
    if (plain) {
        fast::View r;
        if (fast::matrix_view(R.get(), &r)) {
            fast::Direct d;
            // The matrix is read in place through its strides, while p and product are packed
            // doubles. If d.ok() is false afterwards, the numbers are dropped and the ordinary
            // operator repeats the step.
            d.matmul(r.data, r.strides, p, kVector, 1, product, kVector);
            have_product = d.ok();
        }
        if (!have_product) point = direct::vector_object(p, 3);
    }
    Ref product_obj = have_product ? Ref() : py::matmul(R, point);
    // The translation is read after the product, as Python finishes the left operand of the plus
    // before it starts on the right one.
    Ref t = py::getattr(self, k.translation);
    if (have_product) {
        double tv[3], sum[3];
        if (fast::vector_read(t.get(), 3, tv)) {
            fast::Direct d;
            for (int i = 0; i < 3; ++i) sum[i] = d.add(product[i], tv[i]);
            if (d.ok()) return direct::vector_object(sum, 3);
        }
        // The finished product is wrapped instead of computed again, so only the addition takes
        // the ordinary path.
        product_obj = direct::vector_object(product, 3);
    }
    return py::add(product_obj, t);
}

Ref inverse_transform_point(Globals g, Handle self, Handle point_in) {
    // point = np.array(point, dtype=float)
    np::ArrayOfFloat array = np::array_of_float(g);
    double p[3];
    const bool plain = array.fast == np::Fast::kArrayOfFloat && fast::vector_values(point_in.get(), 3, p);
    Ref point = plain ? Ref() : array(point_in);
    // return self.rotation_matrix.T @ (point - self.translation)
    Ref R = py::getattr(self, k.rotation_matrix);
    fast::View r;
    // the transpose of an exact ndarray is a view whose making runs no code
    const bool plain_R = plain && fast::matrix_view(R.get(), &r);
    Ref Rt = plain_R ? Ref() : py::getattr(R, k.transpose);
    Ref t = py::getattr(self, k.translation);
    // Reading self.translation may have run code that resized R: `r`, the
    // transpose's stand-in, is read only while R's memory still holds it.
    double tv[3];
    if (plain_R && fast::still_within(R.get(), r) && fast::vector_read(t.get(), 3, tv)) {
        fast::Direct d;
        double offset[3], out[3];
        for (int i = 0; i < 3; ++i) offset[i] = d.sub(p[i], tv[i]);
        const Py_ssize_t transposed[2] = {r.strides[1], r.strides[0]};
        d.matmul(r.data, transposed, offset, kVector, 1, out, kVector);
        if (d.ok()) return direct::vector_object(out, 3);
    }
    if (!point) point = direct::vector_object(p, 3);
    if (!Rt) Rt = py::getattr(R, k.transpose);
    Ref offset = py::sub(point, t);
    return py::matmul(Rt, offset);
}

Ref get_homogeneous_matrix(Globals g, Handle self) {
    // T = np.eye(4)
    np::Routine eye = np::eye(g);
    // Row by row, entry (i, j) sits at 4 * i + j. The direct steps leave the last row alone, so it
    // keeps 0, 0, 0, 1.
    double T_values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Py_ssize_t dims[2] = {4, 4};
    // plain means the matrix exists only in T_values and T is null. Once T has been made, plain
    // must be false, or later values would go to the buffer and miss the object.
    bool plain = eye.fast == np::Fast::kEye && fast::eye_open();
    Ref T = plain ? Ref() : eye(k.int4);
    {  // T[:3, :3] = self.rotation_matrix
        Ref R = py::getattr(self, k.rotation_matrix);
        double m[9];
        // The two row lengths differ: R[1][2] is m[5] and lands in T_values[6].
        if (plain && fast::matrix_values(R.get(), m)) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) T_values[4 * i + j] = m[3 * i + j];
        } else {
            if (plain) T = Ref::steal(fast::new_array(2, dims, T_values));
            plain = false;
            py::setitem(T, k.block_key, R);
        }
    }
    {  // T[:3, 3] = self.translation
        Ref t = py::getattr(self, k.translation);
        double tv[3];
        if (plain && fast::vector_read(t.get(), 3, tv)) {
            // The three components go to positions 3, 7 and 11, the last column of the upper rows.
            for (int i = 0; i < 3; ++i) T_values[4 * i + 3] = tv[i];
            return Ref::steal(fast::new_array(2, dims, T_values));
        }
        // The buffer already holds the rotation at this point, so only the column is left to
        // assign.
        if (plain) T = Ref::steal(fast::new_array(2, dims, T_values));
        py::setitem(T, k.column_key, t);
    }
    return T;
}

Ref get_axis_angle(Globals, Handle self) {
    // return self.axis, self.angle
    Ref axis = py::getattr(self, k.axis);
    Ref angle = py::getattr(self, k.angle);
    // The tuple is new but its members are the stored objects, so changing the axis in place
    // changes this instance.
    return py::tuple({axis, angle});
}

Ref get_axis_angle_degrees(Globals g, Handle self) {
    Ref angle_deg;
    {  // angle_deg = np.rad2deg(self.angle)
        np::Routine rad2deg = np::rad2deg(g);
        Ref angle = py::getattr(self, k.angle);
        angle_deg = rad2deg(angle);
    }
    {  // angle_deg = normalize_angle(angle_deg)
        Ref normalize = names::normalize_angle.require(g);
        // The function is looked up by its global name on each call, so a rebound normalize_angle
        // takes effect here.
        angle_deg = py::call(normalize, angle_deg);
    }
    // return self.axis, angle_deg
    Ref axis = py::getattr(self, k.axis);
    return py::tuple({axis, angle_deg});
}

// The three getters hand out the stored object without a copy, so in-place edits by the caller
// show up in the instance.
Ref get_quaternion(Globals, Handle self) { return py::getattr(self, k.quaternion); }
Ref get_tovrel_euler(Globals, Handle self) { return py::getattr(self, k.tovrel_euler); }
Ref get_standard_euler(Globals, Handle self) { return py::getattr(self, k.standard_euler); }

Ref repr(Globals, Handle self) {
    // f"ExtrinsicParam(\n  standard_euler(RPY)={self.standard_euler},\n"
    // f"  tovrel_euler(RPY)={self.tovrel_euler},\n  translation={self.translation}\n)"
    Ref standard = py::format(py::getattr(self, k.standard_euler));
    Ref tovrel = py::format(py::getattr(self, k.tovrel_euler));
    Ref translation = py::format(py::getattr(self, k.translation));
    // Seven parts alternate fixed text and formatted values, starting and ending with fixed text.
    Ref pieces = py::tuple({k.repr_open, standard, k.repr_tovrel, tovrel, k.repr_translation, translation,
                            k.repr_close});
    return Ref::steal(PyUnicode_Join(k.empty, pieces.get()));
}

}  // namespace extrinsic
