#pragma once

namespace k7 {

// The Windows program is a windowed one, so that a double click opens its windows with no
// console window behind them; typed in a command prompt, it is started by its console
// launcher, which waits for it. It then takes the prompt's console for its own: its standard
// streams (where the launcher did not hand it others) and the console's Ctrl-C and close.
// On Unix a program has its terminal already, and this does nothing.
void joinCallersConsole();

}  // namespace k7
