// snapshot_test.cpp
