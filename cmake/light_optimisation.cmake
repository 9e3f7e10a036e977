# For code whose speed does not matter: argument parsing, and the test
# programs' own files (the code they test keeps the build's -O3). Most of
# those files' compile time is CLI11, nlohmann-json and GoogleTest code, and
# -O1 compiles it in about two thirds of the time (measured on
# host/cli/command_line.cpp: 10.3 s at -O3, 7.7 s at -O1).
set(LIGHT_OPTIMISATION -O1)
