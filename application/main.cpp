// The library's entry, run by the engine view inside the program's window.
