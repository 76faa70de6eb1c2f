# CMake generated Testfile for 
# Source directory: /work/wt/msgs/wrenstack
# Build directory: /work/wt/msgs/wrenstack/build-wren
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
