// records.cpp: (being written)
#include "server/data/records.h"
