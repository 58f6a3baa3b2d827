// photo_processing_test.cpp
