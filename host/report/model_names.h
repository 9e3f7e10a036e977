// The model's names that the views use unqualified: every view reads the
// model, so they say `Module`, not `model::Module`. For the views' own .cpp
// files only; no header of this folder includes it.
#pragma once
#include "host/model/escape.h"
#include "host/model/module_model.h"
#include "host/model/record_names.h"
#include "host/model/trace.h"

namespace report {

using model::bit_names;
using model::Bitmap;
using model::dll_characteristics_names;
using model::Element;
using model::element_kind_name;
using model::escape;
using model::Finding;
using model::Gauge;
using model::Module;
using model::read_module;
using model::read_mouse_regions;
using model::RecordNames;
using model::resource_type_name;
using model::run_trace;
using model::section_flag_names;
using model::Severity;
using model::Trace;
using model::TraceStep;
using model::Word;
using panel::severity_name;

}  // namespace report
