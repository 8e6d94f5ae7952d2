#pragma once
// Every kind of every error family, for tests that hold for all of them.
#include "app/core/errors.h"
#include "app/features/printers/printers_errors.h"
#include "app/features/printing/printing_errors.h"
#include "app/features/profiles/profiles_errors.h"
#include "app/features/render/render_errors.h"
#include "app/features/serve/serve_errors.h"
#include "app/input/input_errors.h"
#include "app/telemetry/telemetry_errors.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrove::testing {

// Calls f with every kind of the family, default-valued (core_error::Application, which wraps
// another kind, aside).
template <class Family, class F>
void for_each_kind(F f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using Kind = std::variant_alternative_t<I, Family>;
                if constexpr (std::is_default_constructible_v<Kind>) f(Kind{});
            }(),
            ...);
    }(std::make_index_sequence<std::variant_size_v<Family>>{});
}

// Calls f with every kind of each of the families.
template <class... Families, class F>
void for_each_kind_in(F f) {
    (for_each_kind<Families>(f), ...);
}

// Every family of the shared services, and every family of the command runners.
template <class F>
void for_each_application_kind(F f) {
    for_each_kind_in<CoreError, InputError, ProfilesError, RenderingError, PrintersError, PrintingError>(f);
}
template <class F>
void for_each_cli_kind(F f) {
    for_each_kind_in<CoreCliError, ProfilesCliError, RenderingCliError, PrintersCliError, PrintingCliError,
                     ServeCliError, TelemetryCliError>(f);
}

}  // namespace kestrove::testing
