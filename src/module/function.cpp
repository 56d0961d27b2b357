/*
 * Builds interpreter functions whose calls run C++ bodies, from definitions written as short
 * strings in the module's table. make_function stores a definition's parameter names in g_runtime,
 * evaluates its annotations in the given namespace, and finally points the function's vectorcall
 * entry at the trampoline with the same index. A call then enters that trampoline, which uses the
 * caller's argument array directly when it is exactly positional and otherwise has bind fill a
 * slot array from keywords and defaults. The trampoline reads g_runtime without a check, so
 * init_runtime must have succeeded for that index first.
 */
#include "module/function.hpp"

#include "module/table.hpp"
#include "py/compat.hpp"
#include "py/ops.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace module {

namespace {

// What a call needs of its definition, made once per process: the interned
// parameter names.
struct Runtime {
    // Owned references; only the first nparams entries are meaningful.
    PyObject* params[kMaxParams];
    // Zero also means not filled yet, which is how init_runtime decides whether to do its work.
    int nparams = 0;
};

// Indexed like kFunctions and kTrampolines; written while loading and read by each call.
Runtime g_runtime[kFunctionCount];

// Strips blanks only, not tabs or line breaks; a string of nothing but blanks becomes empty.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Calls f on each trimmed, non-empty item, and does nothing for a null list. It splits at every
// separator regardless of quotes or brackets, so a default's text cannot hold a comma, and
// annotations are separated by ';' because their subscriptions contain commas.
template <typename F>
void for_each_item(const char* list, char sep, F&& f) {
    if (list == nullptr) return;
    std::string s(list);
    std::size_t start = 0;
    // For the last item end is s.size(), so start becomes s.size() + 1 and the loop stops. start
    // equals s.size() only for an empty string or after a trailing separator, and that empty item
    // is dropped.
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == std::string::npos) end = s.size();
        const std::string item = trim(s.substr(start, end - start));
        if (!item.empty()) f(item);
        start = end + 1;
    }
}

// ---------------------------------------------------------------- binding

int param_index(const Runtime& rt, PyObject* keyword) {
    // Keywords written in source are normally interned, as the stored names are, so comparing
    // pointers settles the common case cheaply.
    for (int i = 0; i < rt.nparams; ++i)
        if (rt.params[i] == keyword) return i;
    // A keyword built at run time or a str subclass can have equal text in another object, so the
    // text is compared before giving up.
    for (int i = 0; i < rt.nparams; ++i)
        if (PyUnicode_Compare(rt.params[i], keyword) == 0) return i;
    return -1;
}

// Both names are borrowed and read at the time of the error, so a function renamed from Python is
// reported under its current name.
PyObject* func_name(PyObject* func) { return reinterpret_cast<PyFunctionObject*>(func)->func_name; }
PyObject* func_qualname(PyObject* func) { return reinterpret_cast<PyFunctionObject*>(func)->func_qualname; }

// The name that opens a binding error: the qualified name on 3.13, the
// bare name on 3.9.
PyObject* error_name(PyObject* func) { return compat::kBindingErrorsUseQualname ? func_qualname(func) : func_name(func); }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
py::Ref format_missing_names(const Runtime& rt, PyObject* const* slots, int* count) {
    PyObject* missing[kMaxParams];
    int n = 0;
    for (int i = 0; i < rt.nparams; ++i)
        if (slots[i] == nullptr) missing[n++] = rt.params[i];
    *count = n;
    py::Ref text = py::Ref::steal(PyUnicode_FromString(""));
    for (int i = 0; i < n; ++i) {
        // With three names the separators are "", ", " and ", and "; with two, the second gets "
        // and ". The quotes around each name come from %R.
        const char* sep = i == 0 ? "" : (n == 2 ? " and " : (i == n - 1 ? ", and " : ", "));
        text = py::Ref::steal(PyUnicode_FromFormat("%U%s%R", text.get(), sep, missing[i]));
    }
    return text;
}

// Fill slots[0..nparams) from a call that is not an exact positional one,
// raising the interpreter's binding errors in this order: an unknown keyword
// (first in call order), a parameter given twice, positionally and by
// keyword or by two keywords alike (first in parameter order; two keywords
// can name one parameter when one is a str subclass with its own hash),
// missing required parameters, too many positional arguments.
bool bind(const Runtime& rt, PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** slots) {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    const int n = rt.nparams;
    // Surplus positional arguments are left out of the binding and reported at the end: with n = 3
    // and nargs = 5, npos is 3.
    const int npos = nargs < n ? static_cast<int>(nargs) : n;
    // How many arguments each parameter receives, and the parameter of each
    // keyword.  Unless some parameter receives two, there are at most n
    // keywords, so every keyword's parameter is kept.
    int given[kMaxParams];
    for (int i = 0; i < n; ++i) given[i] = i < npos ? 1 : 0;
    int keyword_param[kMaxParams];
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        const int i = param_index(rt, keyword);
        if (i < 0) {
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", error_name(func), keyword);
            return false;
        }
        ++given[i];
        // kMaxParams is 8, so a ninth keyword has no room here. Nine known keywords over at most
        // eight parameters must give one of them two values, so the next loop returns before
        // keyword_param is read.
        if (k < kMaxParams) keyword_param[k] = i;
    }
    for (int i = 0; i < n; ++i) {
        // This message shows the qualified name whatever kBindingErrorsUseQualname says, unlike
        // the other binding errors.
        if (given[i] > 1) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", func_qualname(func),
                         rt.params[i]);
            return false;
        }
    }
    for (int i = 0; i < n; ++i) slots[i] = i < npos ? args[i] : nullptr;
    // Vectorcall places keyword values directly after the positional ones: for f(1, b=2), nargs is
    // 1 and the value of b is args[1]. The slots hold borrowed references.
    for (Py_ssize_t k = 0; k < nkw; ++k) slots[keyword_param[k]] = args[nargs + k];

    // Read from the function at each call, not from the definition, so an assignment to
    // __defaults__ takes effect.
    PyObject* defaults = PyFunction_GET_DEFAULTS(func);
    const int ndefaults = defaults == nullptr ? 0 : static_cast<int>(PyTuple_GET_SIZE(defaults));
    // Defaults belong to the trailing parameters: with n = 6 and one default, first_default is 5
    // and parameter 5 takes defaults[0].
    const int first_default = n - ndefaults;
    bool any_missing = false;
    for (int i = npos; i < n; ++i) {
        if (slots[i] != nullptr) continue;
        if (i >= first_default)
            slots[i] = PyTuple_GET_ITEM(defaults, i - first_default);
        else
            any_missing = true;
    }
    if (any_missing) {
        // The trampoline calls bind outside its own try block, so py::Error must not leave this
        // function. If building the list of names fails, the error from that failure is what the
        // caller sees.
        try {
            int count = 0;
            py::Ref names = format_missing_names(rt, slots, &count);
            PyErr_Format(PyExc_TypeError, "%U() missing %d required positional argument%s: %U", error_name(func), count,
                         count == 1 ? "" : "s", names.get());
        } catch (const py::Error&) {
        }
        return false;
    }
    if (nargs > n) {
        if (ndefaults == 0)
            PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd were given", error_name(func), n,
                         n == 1 ? "" : "s", nargs);
        else
            PyErr_Format(PyExc_TypeError, "%U() takes from %d to %d positional argument%s but %zd were given",
                         error_name(func), first_default, n, n == 1 ? "" : "s", nargs);
        return false;
    }
    return true;
}

// The vectorcall entry of definition I.
template <std::size_t I>
PyObject* trampoline(PyObject* func, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    const Runtime& rt = g_runtime[I];
    // The count must be extracted with the macro because nargsf can also carry the vectorcall
    // offset flag.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* slots[kMaxParams];
    PyObject* const* bound = args;
    // The caller keeps the arguments alive for the call; the defaults
    // tuple is held here, since the body may run code that replaces
    // __defaults__.
    PyObject* defaults = nullptr;
    // An exact positional call skips bind, and the body reads the caller's array without a copy.
    if (kwnames != nullptr || nargs != rt.nparams) {
        if (!bind(rt, func, args, nargs, kwnames, slots)) return nullptr;
        bound = slots;
        // A successful bind runs no Python code, so this is still the tuple whose items the slots
        // borrowed.
        defaults = PyFunction_GET_DEFAULTS(func);
        Py_XINCREF(defaults);
    }
    PyObject* result = nullptr;
    // With a false token neither the body nor leave_call runs, and the call returns null.
    if (compat::CallToken token = compat::enter_call()) {
        try {
            // The body gets the namespace stored in the function itself, so one definition can
            // serve several module objects. release() hands the result's reference to the caller.
            result = kFunctions[I].body.fn(Globals{PyFunction_GET_GLOBALS(func)}, bound).release();
        } catch (const py::Error&) {
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        }
        // Reached after a caught exception as well, so a successful enter_call is matched on both
        // paths.
        compat::leave_call(token);
    }
    Py_XDECREF(defaults);
    return result;
}

// The vectorcall signature carries no definition index, so each definition needs its own
// instantiation with the index built in.
template <std::size_t... I>
constexpr std::array<vectorcallfunc, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
    return {&trampoline<I>...};
}

constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kFunctionCount>{});

// ------------------------------------------------------------ load time

// A default's literal: None, 'text', a float (has a '.') or an int.
py::Ref parse_literal(const std::string& text) {
    if (text == "None") return py::Ref::borrow(Py_None);
    // Quotes are tested before the dot, so 'a.b' stays text. For 'tovrel', eight characters with
    // its quotes, substr(1, 6) leaves tovrel. The text must not be empty, which for_each_item
    // ensures.
    if (text.front() == '\'') return py::intern(text.substr(1, text.size() - 2).c_str());
    if (text.find('.') != std::string::npos) return py::Ref::steal(PyFloat_FromDouble(std::stod(text)));
    return py::Ref::steal(PyLong_FromLongLong(std::stoll(text)));
}

// Evaluates one annotation expression, e.g. Optional[Union[list, np.ndarray]].
class AnnotationEvaluator {
public:
    // p_ points into text, so the string must outlive the evaluator. Callers pass a temporary and
    // call eval() in the same expression; keeping the evaluator beyond it would leave p_ dangling.
    AnnotationEvaluator(const std::string& text, Globals g) : p_(text.c_str()), g_(g) {}

    // Parses by recursion and leaves p_ just after the expression. For Optional[Union[list,
    // np.ndarray]] it resolves Optional, then Union, list and np.ndarray, subscripts Union with
    // the pair, and finally Optional with that result.
    py::Ref eval() {
        skip_blanks();
        if (*p_ == '\'') {
            const char* end = std::strchr(p_ + 1, '\'');
            std::string s(p_ + 1, end);
            p_ = end + 1;
            return py::intern(s.c_str());  // a string constant, as the compiler keeps it
        }
        const std::string name = identifier();
        py::Ref value = resolve(name);
        while (*p_ == '.') {
            ++p_;
            value = py::getattr(value, py::intern(identifier().c_str()).get());
        }
        skip_blanks();
        if (*p_ == '[') {
            ++p_;
            // One subscription can hold at most kMaxParams items.
            py::Ref items[kMaxParams];
            int n = 0;
            for (;;) {
                items[n++] = eval();
                skip_blanks();
                if (*p_ != ',') break;
                ++p_;
            }
            ++p_;  // ']'
            py::Ref key;
            // As in Python, x[a] passes a itself as the key, while x[a, b] passes a tuple.
            if (n == 1) {
                key = std::move(items[0]);
            } else {
                key = py::Ref::steal(PyTuple_New(n));
                // PyTuple_SET_ITEM takes over the reference, hence release().
                for (int i = 0; i < n; ++i) PyTuple_SET_ITEM(key.get(), i, items[i].release());
            }
            value = py::getitem(value, key);
        }
        return value;
    }

private:
    void skip_blanks() {
        while (*p_ == ' ') ++p_;
    }
    std::string identifier() {
        skip_blanks();
        const char* start = p_;
        while (*p_ == '_' || std::isalnum(static_cast<unsigned char>(*p_))) ++p_;
        return std::string(start, p_);
    }
    py::Ref resolve(const std::string& name) {
        // These three are matched before the namespace is consulted, so a module global of the
        // same name does not replace them.
        if (name == "float") return py::Ref::borrow(reinterpret_cast<PyObject*>(&PyFloat_Type));
        if (name == "str") return py::Ref::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type));
        if (name == "list") return py::Ref::borrow(reinterpret_cast<PyObject*>(&PyList_Type));
        return require_by_text(name.c_str(), g_);
    }

    const char* p_;
    Globals g_;
};

void init_runtime(std::size_t index) {
    Runtime& rt = g_runtime[index];
    // Later loads reuse the stored names instead of interning them again.
    if (rt.nparams != 0) return;
    int n = 0;
    // The names are kept for the life of the process.
    for_each_item(kFunctions[index].params, ',',
                  [&](const std::string& p) { rt.params[n++] = py::intern(p.c_str()).release(); });
    // The body's thunk reads exactly arity entries of the argument array, so a shorter parameter
    // list would make it read past what was bound.
    if (n != kFunctions[index].body.arity) {
        PyErr_Format(PyExc_SystemError, "%s: parameter list does not match its body", kFunctions[index].qualname);
        py::raise();
    }
    // Set only after the check, so an entry that failed it is not taken for a finished one.
    rt.nparams = n;
}

py::Ref make_docstring(const FunctionDef& def) {
    // A dot in the qualified name marks a method: CoordinateConverter.enh_to_ecef gets width 8,
    // interpolate_pos gets 4.
    const bool method = std::strchr(def.qualname, '.') != nullptr;
    std::string text = compat::docstring_prefix(method ? 8 : 4) + def.doc;
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

bool runs_body(PyObject* fn, std::size_t index) {
    // The type is checked first because the cast is valid only for a function object. The entry
    // comparison then tells this definition's functions from those of others and from ordinary
    // Python functions.
    return Py_TYPE(fn) == &PyFunction_Type &&
           reinterpret_cast<PyFunctionObject*>(fn)->vectorcall == kTrampolines[index];
}

py::Ref make_function(std::size_t index, Globals globals) {
    const FunctionDef& def = kFunctions[index];
    // Must come first: the stub code below takes its parameter names from rt.
    init_runtime(index);
    const Runtime& rt = g_runtime[index];

    // The annotations, parameters first, "return" last.
    py::Ref annotations = py::Ref::steal(PyDict_New());
    for_each_item(def.annotations, ';', [&](const std::string& item) {
        // The first colon separates the name from the expression: "point: Union[list, np.ndarray]"
        // gives the key point. The value is evaluated at once, so the names it uses must already
        // be bound in globals.
        const auto colon = item.find(':');
        py::Ref value = AnnotationEvaluator(trim(item.substr(colon + 1)), globals).eval();
        py::check(PyDict_SetItemString(annotations.get(), trim(item.substr(0, colon)).c_str(), value.get()));
    });
    if (def.returns != nullptr) {
        py::Ref value = AnnotationEvaluator(def.returns, globals).eval();
        py::check(PyDict_SetItemString(annotations.get(), "return", value.get()));
    }

    py::Ref code = compat::make_stub_code(def.name, rt.params, rt.nparams);
    py::Ref qualname = py::Ref::steal(PyUnicode_FromString(def.qualname));
    // globals.dict becomes the function's __globals__, which the trampoline later passes to the
    // body.
    py::Ref func = py::Ref::steal(PyFunction_NewWithQualName(code.get(), globals.dict, qualname.get()));
    if (def.defaults != nullptr) {
        py::Ref items[kMaxParams];
        int n = 0;
        for_each_item(def.defaults, ',', [&](const std::string& lit) { items[n++] = parse_literal(lit); });
        py::Ref defaults = py::Ref::steal(PyTuple_New(n));
        for (int i = 0; i < n; ++i) PyTuple_SET_ITEM(defaults.get(), i, items[i].release());
        py::check(PyFunction_SetDefaults(func.get(), defaults.get()));
    }
    py::check(PyFunction_SetAnnotations(func.get(), annotations.get()));
    py::Ref doc = make_docstring(def);
    py::check(PyObject_SetAttrString(func.get(), "__doc__", doc.get()));
    // The trampoline must have the same index as the definition, since it selects both the body
    // and the parameter names by it.
    compat::set_vectorcall(func.get(), kTrampolines[index]);
    return func;
}

}  // namespace module
