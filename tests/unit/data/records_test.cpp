// records_test.cpp
