// store_test.cpp
