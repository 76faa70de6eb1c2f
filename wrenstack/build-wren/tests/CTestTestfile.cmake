# CMake generated Testfile for 
# Source directory: /work/wt/msgs/wrenstack/tests
# Build directory: /work/wt/msgs/wrenstack/build-wren/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/msgs/wrenstack/build-wren/tests/wren_tests[1]_include.cmake")
