# For code whose speed does not matter. Most of its compile time is CLI11,
# nlohmann-json and GoogleTest code; less optimisation compiles it faster
# (measured on gaugehost's command line, one file: 15.6 s at -O3, 10.3 s at
# -O1, 8.5 s at -O0).
# LIGHT_OPTIMISATION: the module model, the checks and the reports (text,
# JSON and the page);
# -O1 keeps the warnings that need the optimiser's analysis. -O2 saved 4 to
# 8 % of read, page and check for 7 s more processor time in the build
# (one core, measured), which did not pay.
set(LIGHT_OPTIMISATION -O1)
# NO_OPTIMISATION: argument parsing (artgen's options; gaugehost's commands
# are at -O1, host/cli/CMakeLists.txt says why),
# the test programs' own files and the tests' tools. The code they call
# keeps its own level.
set(NO_OPTIMISATION -O0)
