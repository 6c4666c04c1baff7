#pragma once

#include <functional>

namespace k7::testing {

// Runs the check as an ordinary user, where permissions apply: as it is when the tests run as
// one, else in a child process that has given up root for the user "nobody". Tells whether
// the check held.
bool holdsAsOrdinaryUser(const std::function<bool()>& check);

}  // namespace k7::testing
