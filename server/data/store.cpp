// store.cpp: (being written)
#include "server/data/store.h"
