// image_mime_test.cpp
