// The emulator process helpers moved to tests/support/EmulatorProcess.cpp,
// which joins every test executable; this unit is left empty for the C API
// test that still includes it.
