// image_mime.cpp: (being written)
#include "server/data/image_mime.h"
