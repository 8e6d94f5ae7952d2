#pragma once
// One visitor made of several lambdas, one per alternative of a variant:
//   std::visit(Overloaded{[](const UsbSelector&) {...}, [](const NetworkEndpoint&) {...}}, connection);
// A variant that gains an alternative fails to compile at every visit that has no case for
// it, where std::get would compile and throw at run time.

namespace kestrove {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace kestrove
