// photo_processing.cpp: (being written)
#include "server/inventory/photo_processing.h"
