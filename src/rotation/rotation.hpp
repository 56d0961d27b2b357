// The rotation functions' bodies and docstrings.
#pragma once

#include "module/lookup.hpp"

namespace rotation {

using module::Globals;
using py::Handle;
using py::Ref;

Ref normalize_angle(Globals g, Handle angle);
extern const char normalize_angle_doc[];

}  // namespace rotation
