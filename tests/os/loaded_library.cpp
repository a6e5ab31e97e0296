// Loaded by os_tests while they run (shared_library_test.cpp), never linked.
extern "C" int tw_loaded_library_answer() { return 42; }

// The test program defines this too; its own definition must win.
extern "C" int tw_loaded_library_stand_in() { return 1; }
