#pragma once
// The window's route table: every route name the screens use, and which feature's view each
// screen is.

class Navigator;

namespace Routes {

// Gives `navigator` the routes and the screens' views.
void install(Navigator &navigator);

} // namespace Routes
