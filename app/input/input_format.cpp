/*
 * Gives an input format its text name by looking it up in a table of enumerator and name pairs.
 */
#include "app/input/input_format.h"

#include "app/core/text_forms.h"

namespace kestrove {

namespace {
constexpr std::array<NamedValue<InputFormat>, 3> kInputFormatNames{{
    {InputFormat::Auto, "auto"},
    {InputFormat::Binary, "binary"},
    {InputFormat::Hex, "hex"},
}};
}  // namespace

std::string_view to_string(InputFormat format) { return name_in(kInputFormatNames, format); }

}  // namespace kestrove
